// The window: its controls and their places, the event wiring, and the parameter editor.
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "app/form.h"
#include "app/glyphs.h"
#include "core/ini/ini_file.h"
#include "ui/error_report.h"

namespace tunedeck {

namespace {

// Builds the fixed-size main window, routes its control events to the form's handlers, and moves
// parameter values between controls and ParameterValues. The constructor makes the panels first,
// then pairs boxes with bars in bindings_, then wires the events, because each step uses pointers
// set by the one before. In the editor the scroll bar holds the value: text typed in a box goes
// into its bar at Enter or on exit, and a bar that changes rewrites its box. Both directions find
// the partner through the shared tag. Closing passes through FormCloseQuery, which can refuse
// while the bus is busy.
constexpr int kClientWidth = 257;
// The stacked parts add up to this height: 48 + 85 + 24 + 349 for the panels and 19 for the status
// bar give 525. A panel that grows must push down the tops of those below it.
constexpr int kClientHeight = 525;
constexpr int kEditLeft = 96;
// A box ends at 96 + 38 = 134, which leaves two pixels before the bars.
constexpr int kBarLeft = 136;
constexpr int kEditWidth = 38;
constexpr int kRowHeight = 20;

}  // namespace

// CommX1 is built from hook_, so hook_ has to be declared before it in the class: members are
// initialised in declaration order, not in the order of this list. The combo lists stay empty and
// no settings are read here; FormCreate does both and needs the controls to exist.
TForm1::TForm1(QStringList arguments, QWidget* parent)
    : QWidget(parent),
      hook_(std::make_shared<QtOwnerHook>()),
      CommX1(hook_),
      arguments_(std::move(arguments)) {
  // CustomizeWindowHint drops the default title bar buttons, so only the title and the close
  // button named here remain.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  // IPA P Gothic stands in for the proportional Gothic font the window is drawn for.
  QFont font(QStringLiteral("IPAPGothic"));
  // Set in pixels rather than points, so the text keeps its proportion to the pixel coordinates
  // the controls are placed by.
  font.setPixelSize(12);
  setFont(font);

  BuildCommPanel();
  BuildMovePanel();
  BuildOffsetPanel();
  BuildOrlixPanel();
  StatusBar1 = new TStatusBar(this);
  StatusBar1->setGeometry(0, 506, kClientWidth, 19);

  SetBusLine(CommX1, 100);
  CommX1.SetPortResolver(SettingsPortResolver());

  Tch = new TTimer(this);
  Tch->SetInterval(100);
  // Polling starts off; FreeClick switches the timer with the FREE box, and TchTimer stops it when
  // no ID is found.
  Tch->SetEnabled(false);

  const QString filter = QStringLiteral("*.VXP|*.VXP|*.*|*.*");
  OpenDialog1.kind = FileDialogRequest::Kind::Open;
  OpenDialog1.filter = filter;
  // The index counts from 1, so this picks the VXP entry. SaveBtnClick completes the file name's
  // extension only while that entry is chosen.
  OpenDialog1.filter_index = 1;
  // Copied after the filter is set, so both dialogs start alike; from then on each remembers its
  // own last name and filter.
  SaveDialog1 = OpenDialog1;
  SaveDialog1.kind = FileDialogRequest::Kind::Save;

  // Each number must equal the tag given to the same box and bar in BuildOrlixPanel, since the
  // lookups compare it with the sender's Tag(). 8 and 10 are absent because those rows hold radio
  // buttons. The live boxes and the offset box are left out too: they have handlers of their own
  // that write to the device.
  bindings_ = {{{0, STR1_E, STR1},
                {1, SPD1_E, SPD1},
                {2, STR2_E, STR2},
                {3, SPD2_E, SPD2},
                {4, STR3_E, STR3},
                {5, SPD3_E, SPD3},
                {6, PUNCH_E, PUNCH},
                {7, DBAND_E, DBAND},
                {9, SAF_E, SAF},
                {11, UPLIM_E, UPLIM},
                {12, LWLIM_E, LWLIM}}};
  ConnectEvents();
}

TForm1::~TForm1() = default;

// The Add helpers hand each control to a parent widget, and Qt deletes children with their parent,
// so the form's plain pointers need no delete.
TLabel* TForm1::AddLabel(QWidget* parent, int left, int top, const QString& caption) {
  auto* label = new TLabel(parent);
  label->move(left, top);
  label->SetCaption(caption);
  return label;
}

TEdit* TForm1::AddEdit(QWidget* parent, int left, int top, int width, const QString& text,
                       int tag) {
  auto* edit = new TEdit(parent);
  edit->setGeometry(left, top, width, kRowHeight);
  edit->setFixedSize(width, kRowHeight);
  // Qt's line edit keeps a wider inner margin than the boxes are drawn for, and the stand-in
  // Gothic font has wider digits than the one they are drawn for: without a narrower margin
  // and one pixel less between the letters a 38-pixel box cuts "11500".
  edit->setTextMargins(-1, 0, -1, 0);
  QFont font = edit->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
  edit->setFont(font);
  edit->SetText(text);
  edit->SetTag(tag);
  return edit;
}

TScrollBar* TForm1::AddScrollBar(QWidget* parent, int left, int top, int min, int max, int position,
                                 int tag) {
  auto* bar = new TScrollBar(parent);
  bar->move(left, top);
  // The range comes before the position because the bar clamps to the range it has at that moment;
  // a start of 750 set first could be cut by the range the bar was created with.
  bar->SetRange(min, max);
  bar->SetPosition(position);
  bar->SetTag(tag);
  return bar;
}

TRadioButton* TForm1::AddRadio(QWidget* parent, int left, int top, int width,
                               const QString& caption) {
  auto* radio = new TRadioButton(parent);
  radio->setText(caption);
  // Wide enough for its caption in the stand-in font, so "OFF" is never cut.
  radio->setGeometry(left, top, std::max(width, radio->sizeHint().width()), 17);
  return radio;
}

TSpeedButton* TForm1::AddSpeedButton(QWidget* parent, int left, int top, int width) {
  auto* button = new TSpeedButton(parent);
  button->setGeometry(left, top, width, kRowHeight);
  return button;
}

void TForm1::BuildCommPanel() {
  CommPanel = new TPanel(this);
  CommPanel->setGeometry(0, 0, kClientWidth, 48);
  Label6 = AddLabel(CommPanel, 4, 6, tr("ＣＯＭＭ"));
  CommPort = new TComboBox(CommPanel);
  CommPort->setGeometry(kBarLeft, 2, 118, kRowHeight);
  CommPort->SetDropDownCount(30);
  Label5 = AddLabel(CommPanel, 4, 30, tr("ＩＤ"));
  Button1 = new TButton(CommPanel);
  Button1->setText(QStringLiteral("WRITE"));
  Button1->setGeometry(kEditLeft, 26, kEditWidth, kRowHeight);
  IdNumber = new TComboBox(CommPanel);
  IdNumber->setGeometry(kBarLeft, 26, 118, kRowHeight);
  // Room for every entry without scrolling: the question in entry 0 and the IDs 0 to 31 make 33.
  IdNumber->SetDropDownCount(33);
}

void TForm1::BuildMovePanel() {
  MovePanel = new TPanel(this);
  MovePanel->setGeometry(0, 48, kClientWidth, 85);
  Label7 = AddLabel(MovePanel, 4, 6, tr("ＭＯＶＥ"));
  // The box shows ten times the bar: 7500 here for the bar's 750. Move_EKeyDown divides by 10 in
  // whole numbers, so a typed 7504 sets the bar to 750 and the box reads 7500 again.
  Move_E = AddEdit(MovePanel, kEditLeft, 2, kEditWidth, QStringLiteral("7500"), 14);
  Move = AddScrollBar(MovePanel, kBarLeft, 3, ranges::kMove.min, ranges::kMove.max, 750, 14);
  Free = new TCheckBox(MovePanel);
  Free->setText(QStringLiteral("FREE"));
  Free->setGeometry(132, 22, std::max(49, Free->sizeHint().width()), 17);
  Label1 = AddLabel(MovePanel, 4, 43, tr("ストレッチ"));
  Stretch_E = AddEdit(MovePanel, kEditLeft, 39, kEditWidth, QStringLiteral("127"), 15);
  Stretch =
      AddScrollBar(MovePanel, kBarLeft, 40, ranges::kStretch.min, ranges::kStretch.max, 127, 15);
  Label2 = AddLabel(MovePanel, 4, 67, tr("スピード"));
  Speed_E = AddEdit(MovePanel, kEditLeft, 63, kEditWidth, QStringLiteral("127"), 16);
  Speed =
      AddScrollBar(MovePanel, kBarLeft, 64, ranges::kStretch.min, ranges::kStretch.max, 127, 16);
}

void TForm1::BuildOffsetPanel() {
  Panel4 = new TPanel(this);
  Panel4->setGeometry(0, 133, kClientWidth, 24);
  Label43 = AddLabel(Panel4, 4, 6, tr("オフセット"));
  OFFSET_DEC = AddSpeedButton(Panel4, 116, 2, 19);
  OFFSET_DEC->setText(tr("＜"));
  // The last argument is no row number here: this box's tag carries the offset itself, starting at
  // 170 like the text. SetOffset and a successful OFFSET_EKeyPress keep it up to date.
  OFFSET_E = AddEdit(Panel4, kBarLeft, 2, 53, QStringLiteral("170"), 170);
  OFFSET_INC = AddSpeedButton(Panel4, 190, 2, 19);
  OFFSET_INC->setText(tr("＞"));
}

void TForm1::BuildOrlixPanel() {
  OrlixPanel = new TPanel(this);
  OrlixPanel->setGeometry(0, 157, kClientWidth, 349);
  TPanel* p = OrlixPanel;

  // One line of the editor. The double pointers are addresses of the form's members, so the loop
  // below can store each control it creates in the right one.
  struct Row {
    TLabel** label;
    int label_left, label_top;
    // Only marked for translation in the table; the loop's tr() looks it up when the label is
    // made.
    const char* caption;
    TEdit** edit;
    TScrollBar** bar;
    int edit_top, tag;
    ValueRange range;
  };
  const Row rows[] = {
      {&Label30, 36, 6, QT_TR_NOOP("ストレッチ１"), &STR1_E, &STR1, 2, 0, ranges::kStretch},
      {&Label31, 36, 30, QT_TR_NOOP("スピード１"), &SPD1_E, &SPD1, 26, 1, ranges::kStretch},
      {&Label32, 36, 54, QT_TR_NOOP("ストレッチ２"), &STR2_E, &STR2, 50, 2, ranges::kStretch},
      {&Label33, 36, 78, QT_TR_NOOP("スピード２"), &SPD2_E, &SPD2, 74, 3, ranges::kStretch},
      {&Label34, 36, 102, QT_TR_NOOP("ストレッチ３"), &STR3_E, &STR3, 98, 4, ranges::kStretch},
      {&Label35, 36, 126, QT_TR_NOOP("スピード３"), &SPD3_E, &SPD3, 122, 5, ranges::kStretch},
      {&Label36, 4, 150, QT_TR_NOOP("パンチ"), &PUNCH_E, &PUNCH, 146, 6, ranges::kPunch},
      {&Label37, 4, 174, QT_TR_NOOP("デッドバンド"), &DBAND_E, &DBAND, 170, 7, ranges::kDeadBand},
      {&Label38, 4, 198, QT_TR_NOOP("ダンピング"), nullptr, nullptr, 0, 8, {}},
      {&Label39, 4, 222, QT_TR_NOOP("プロテククション"), &SAF_E, &SAF, 218, 9, ranges::kProtection},
      {&Label40, 4, 242, QT_TR_NOOP("リバース"), nullptr, nullptr, 0, 10, {}},
      {&Label3, 4, 262, QT_TR_NOOP("PWM禁止"), nullptr, nullptr, 0, 0, {}},
      {&Label41, 4, 286, QT_TR_NOOP("リミッタ(Ｌ)"), &UPLIM_E, &UPLIM, 282, 11,
       ranges::kUpperLimit},
      {&Label42, 4, 310, QT_TR_NOOP("リミッタ(Ｒ)"), &LWLIM_E, &LWLIM, 306, 12,
       ranges::kLowerLimit},
  };
  for (const Row& row : rows) {
    *row.label = AddLabel(p, row.label_left, row.label_top, tr(row.caption));
    // Rows without a box get just their label, and their radio pair is added further down. Their
    // tag and range are never read, so the 0 in the PWM row does not clash with STR1.
    if (row.edit != nullptr) {
      // Until the factory values are loaded the boxes read 0 and the bars sit at their Min.
      *row.edit = AddEdit(p, kEditLeft, row.edit_top, kEditWidth, QStringLiteral("0"), row.tag);
      *row.bar = AddScrollBar(p, kBarLeft, row.edit_top + 1, row.range.min, row.range.max,
                              row.range.min, row.tag);
    }
  }
  Label8 = AddLabel(p, 4, 18, QStringLiteral("SET1"));
  Label9 = AddLabel(p, 4, 66, QStringLiteral("SET2"));
  Label10 = AddLabel(p, 4, 114, QStringLiteral("SET3"));
  for (TLabel* set : {Label8, Label9, Label10}) {
    set->SetBold(true);
  }

  // Each pair on a borderless panel of its own, so the three pairs are independent.
  auto pair_panel = [p](int top) {
    // Qt makes radio buttons exclusive among those with the same parent, so the panel is what
    // forms the pair.
    auto* panel = new TPanel(p, TPanel::Bevel::kNone);
    panel->setGeometry(kEditLeft, top, 159, 25);
    return panel;
  };
  Panel1 = pair_panel(192);
  DUMP_1 = AddRadio(Panel1, 0, 4, 49, QStringLiteral("1"));
  DUMP_2 = AddRadio(Panel1, 88, 4, 41, QStringLiteral("2"));
  // This panel spans 240 to 265 and Panel3 starts at 256, so the two overlap. The radio tops of 0
  // and 4 put the button rows at 240 and 260, and a height of 17 keeps them apart.
  Panel2 = pair_panel(240);
  RCV_ON = AddRadio(Panel2, 0, 0, 49, QStringLiteral("ON"));
  RCV_OFF = AddRadio(Panel2, 88, 0, 41, QStringLiteral("OFF"));
  Panel3 = pair_panel(256);
  DPWM_ON = AddRadio(Panel3, 0, 4, 49, QStringLiteral("ON"));
  DPWM_OFF = AddRadio(Panel3, 88, 4, 41, QStringLiteral("OFF"));

  // Two groups of three buttons, each 33 wide and set edge to edge: 2, 35, 68 on the left and 156,
  // 189, 222 on the right, ending at 255.
  const int glyph_top = 327;
  PROGRAM_BTN = AddSpeedButton(p, 2, glyph_top, 33);
  PROGRAM_BTN->SetGlyph(ProgramGlyph());
  READ_BTN = AddSpeedButton(p, 35, glyph_top, 33);
  READ_BTN->SetGlyph(ReadGlyph());
  RESET_BTN = AddSpeedButton(p, 68, glyph_top, 33);
  RESET_BTN->SetGlyph(ResetGlyph());
  OpenBtn = AddSpeedButton(p, 156, glyph_top, 33);
  OpenBtn->SetGlyph(OpenGlyph());
  SaveBtn = AddSpeedButton(p, 189, glyph_top, 33);
  SaveBtn->SetGlyph(SaveGlyph());
  EXIT_BTN = AddSpeedButton(p, 222, glyph_top, 33);
  EXIT_BTN->SetGlyph(ExitGlyph());
  // The buttons carry no caption, and READ and PROGRAM differ only by an arrow: each names
  // itself when the mouse rests on it.
  PROGRAM_BTN->setToolTip(tr("PROGRAM: 書き込み"));
  READ_BTN->setToolTip(tr("READ: 読み込み"));
  RESET_BTN->setToolTip(tr("RESET: 初期値"));
  OpenBtn->setToolTip(tr("OPEN: ファイルを開く"));
  SaveBtn->setToolTip(tr("SAVE: ファイルに保存"));
  EXIT_BTN->setToolTip(tr("EXIT: 終了"));
}

// Runs after all controls and bindings_ are set, as it dereferences them. Until then the bars have
// no OnChange, so the positions given while building reach no box.
void TForm1::ConnectEvents() {
  CommPort->OnCloseUp = [this](TComboBox* s) { CommPortCloseUp(s); };
  // Looks at the devices again each time the list opens, so the tooltips follow an adapter plugged
  // in since.
  CommPort->OnDropDown = [this](TComboBox*) { RefreshPortHints(); };
  Button1->OnClick = [this](TButton* s) { Button1Click(s); };
  IdNumber->OnCloseUp = [this](TComboBox* s) { IdNumberCloseUp(s); };

  Move_E->OnKeyDown = [this](TEdit* s, int& key, Qt::KeyboardModifiers shift) {
    Move_EKeyDown(s, key, shift);
  };
  // `pos` is passed on by reference because LiveScroll writes the bar's old position into it to
  // drop a scroll.
  Move->OnScroll = [this](TScrollBar* s, TScrollCode code, int& pos) {
    MoveScrollScroll(s, code, pos);
  };
  Free->OnClick = [this](TCheckBox* s) { FreeClick(s); };
  Stretch_E->OnKeyDown = [this](TEdit* s, int& key, Qt::KeyboardModifiers shift) {
    Stretch_EKeyDown(s, key, shift);
  };
  Stretch->OnScroll = [this](TScrollBar* s, TScrollCode code, int& pos) {
    StretchScroll(s, code, pos);
  };
  Speed_E->OnKeyDown = [this](TEdit* s, int& key, Qt::KeyboardModifiers shift) {
    Speed_EKeyDown(s, key, shift);
  };
  Speed->OnScroll = [this](TScrollBar* s, TScrollCode code, int& pos) {
    SpeedScroll(s, code, pos);
  };

  OFFSET_DEC->OnClick = [this](TSpeedButton* s) { OFFSET_BTNClick(s); };
  // Both buttons share one handler, which steps up only when the sender is OFFSET_INC; the sender
  // must therefore be passed on unchanged.
  OFFSET_INC->OnClick = [this](TSpeedButton* s) { OFFSET_BTNClick(s); };
  OFFSET_E->OnKeyPress = [this](TEdit* s, char& key) { OFFSET_EKeyPress(s, key); };
  OFFSET_E->OnExit = [this](TEdit* s) { OFFSET_EExit(s); };

  Move_E->OnExit = [this](TEdit* s) { Move_EExit(s); };
  Stretch_E->OnExit = [this](TEdit* s) { Stretch_EExit(s); };
  Speed_E->OnExit = [this](TEdit* s) { Speed_EExit(s); };

  // All pairs share the same three handlers; the sender's tag tells them which partner to update.
  for (const Binding& b : bindings_) {
    b.bar->OnChange = [this](TScrollBar* s) { ScrollChange(s); };
    b.edit->OnKeyDown = [this](TEdit* s, int& key, Qt::KeyboardModifiers shift) {
      KeyDown(s, key, shift);
    };
    b.edit->OnExit = [this](TEdit* s) { EditExit(s); };
  }

  PROGRAM_BTN->OnClick = [this](TSpeedButton* s) { PROGRAM_BTNClick(s); };
  READ_BTN->OnClick = [this](TSpeedButton* s) { READ_BTNClick(s); };
  RESET_BTN->OnClick = [this](TSpeedButton* s) { RESET_BTNClick(s); };
  OpenBtn->OnClick = [this](TSpeedButton* s) { OpenBtnClick(s); };
  SaveBtn->OnClick = [this](TSpeedButton* s) { SaveBtnClick(s); };
  EXIT_BTN->OnClick = [this](TSpeedButton* s) { EXIT_BTNClick(s); };

  Tch->OnTimer = [this](TTimer* s) { TchTimer(s); };
}

void TForm1::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window; skipping them keeps the place the user moved it to.
  if (!event->spontaneous()) {
    // A window opened again needs a full shutdown at its next close.
    shut_down_ = false;
    // Centred on the screen each time the window opens.
    if (const QScreen* s = screen()) {
      const QRect area = s->availableGeometry();
      // With an available area of 1920 by 1040 the centre is (959, 519); less half the size, 128
      // and 262, the window goes to (831, 257).
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (shut_down_) {
    event->accept();  // already shut down by an earlier close
    return;
  }
  bool can_close = true;
  // An error of the shutdown is reported, and the window still closes.
  RunGuarded([&] { FormCloseQuery(this, can_close); });
  // A refused close leaves this false, so the close that Bus.WhenIdle makes later runs the whole
  // shutdown. After an accepted one, a further close event does not save the settings again.
  shut_down_ = can_close;
  event->setAccepted(can_close);
}

QString TForm1::StatusText() const {
  return StatusBar1->Text();
}

// Clears the tooltip as well, so the hint of an earlier outcome never stands beside a newer text.
void TForm1::SetStatusText(const QString& text) {
  StatusBar1->SetText(text);
  StatusBar1->setToolTip(QString());
}

QString TForm1::StatusHint() const {
  return StatusBar1->toolTip();
}

void TForm1::ShowOutcome(const QString& word, const QString& hint) {
  // Has to come before the tooltip is set, since SetStatusText empties it.
  SetStatusText(word);
  QStringList lines;
  if (!hint.isEmpty()) {
    lines << hint;
  }
  if (!snapshot_failure_.isEmpty()) {
    lines << snapshot_failure_;
    // Cleared once shown, so a snapshot failure is not repeated with the next outcome.
    snapshot_failure_.clear();
  }
  StatusBar1->setToolTip(lines.join(QLatin1Char('\n')));
}

// --- Parameter editor

TScrollBar* TForm1::BoundScrollBar(int tag) const {
  for (const Binding& b : bindings_) {
    if (b.tag == tag) {
      return b.bar;
    }
  }
  // No pair has this tag, as with 8, 10 or the live bars' 14 to 16; callers test for null.
  return nullptr;
}

TEdit* TForm1::BoundEdit(int tag) const {
  for (const Binding& b : bindings_) {
    if (b.tag == tag) {
      return b.edit;
    }
  }
  return nullptr;
}

void TForm1::ScrollChange(QObject* sender) {
  const auto* bar = qobject_cast<const TScrollBar*>(sender);
  if (bar == nullptr) {
    return;
  }
  if (TEdit* edit = BoundEdit(bar->Tag())) {
    // This cannot loop back: the box is wired only for Enter and exit, so setting its text does
    // not move the bar.
    edit->SetText(QString::number(bar->Position()));
  }
}

void TForm1::KeyDown(QObject* sender, int& key, Qt::KeyboardModifiers /*shift*/) {
  if (key != vk::kReturn) {
    return;
  }
  if (auto* edit = qobject_cast<TEdit*>(sender)) {
    TakeEditText(edit);
  }
}

void TForm1::EditExit(QObject* sender) {
  if (auto* edit = qobject_cast<TEdit*>(sender)) {
    TakeEditText(edit);
  }
}

void TForm1::TakeEditText(TEdit* edit) {
  TScrollBar* bar = BoundScrollBar(edit->Tag());
  if (bar == nullptr) {
    return;
  }
  // The current position is the fallback for text that is no number: with the bar at 100, "abc"
  // sets 100 again. A number outside the range is clamped by the bar.
  bar->SetPosition(ParseNumber(edit->Text().toStdString(), bar->Position()));
  // The box shows the value now in force: the clamped one, or the old one when the text was
  // not taken, so it never shows a value that PROGRAM would not send.
  edit->SetText(QString::number(bar->Position()));
}

// Copies what the controls hold now, so it belongs after the new values are in place. The count
// rises on each call, even when the values are the same as before.
void TForm1::NoteEditorReplaced() {
  replaced_view_ = EditorValues();
  ++replaced_count_;
}

// Writes the boxes directly instead of relying on OnChange: a bar set to the position it already
// has may report no change, and its box would keep the old text.
void TForm1::RefreshEdits() {
  for (const Binding& b : bindings_) {
    b.edit->SetText(QString::number(b.bar->Position()));
  }
}

// The bars take the defaults of a fresh ParameterValues, but the three radio pairs are fixed in
// the code here, so a changed default for those does not reach the window. The offset row is left
// as it is.
void TForm1::LoadDefaults() {
  const ParameterValues factory;
  STR1->SetPosition(factory.STR1);
  SPD1->SetPosition(factory.SPD1);
  STR2->SetPosition(factory.STR2);
  SPD2->SetPosition(factory.SPD2);
  STR3->SetPosition(factory.STR3);
  SPD3->SetPosition(factory.SPD3);
  PUNCH->SetPosition(factory.PUNCH);
  DBAND->SetPosition(factory.DBAND);
  DUMP_2->SetChecked(true);
  DPWM_OFF->SetChecked(true);
  SAF->SetPosition(factory.SAF);
  RCV_OFF->SetChecked(true);
  UPLIM->SetPosition(factory.UPLIM);
  LWLIM->SetPosition(factory.LWLIM);
  RefreshEdits();
}

// Reads the bars, not the boxes, so text that has not been taken yet is missing. That is why
// SaveBtnClick moves the focus first: leaving a box runs EditExit. DUMP is 2 whenever DUMP_1 is
// not checked.
ParameterValues TForm1::EditorValues() const {
  ParameterValues v;
  v.STR1 = STR1->Position();
  v.SPD1 = SPD1->Position();
  v.STR2 = STR2->Position();
  v.SPD2 = SPD2->Position();
  v.STR3 = STR3->Position();
  v.SPD3 = SPD3->Position();
  v.PUNCH = PUNCH->Position();
  v.DBAND = DBAND->Position();
  v.DUMP = DUMP_1->Checked() ? 1 : 2;
  v.SAF = SAF->Position();
  v.REVERSE = RCV_ON->Checked();
  v.PWM = DPWM_ON->Checked();
  v.UPLIM = UPLIM->Position();
  v.LWLIM = LWLIM->Position();
  v.offset = Offset();
  return v;
}

// The counterpart of EditorValues. The bars clamp what they are given, so reading back can differ
// from `values`, and a DUMP other than 1 selects DUMP_2.
void TForm1::SetEditorValues(const ParameterValues& values, bool with_offset) {
  STR1->SetPosition(values.STR1);
  SPD1->SetPosition(values.SPD1);
  STR2->SetPosition(values.STR2);
  SPD2->SetPosition(values.SPD2);
  STR3->SetPosition(values.STR3);
  SPD3->SetPosition(values.SPD3);
  PUNCH->SetPosition(values.PUNCH);
  DBAND->SetPosition(values.DBAND);
  (values.DUMP == 1 ? DUMP_1 : DUMP_2)->SetChecked(true);
  SAF->SetPosition(values.SAF);
  (values.REVERSE ? RCV_ON : RCV_OFF)->SetChecked(true);
  (values.PWM ? DPWM_ON : DPWM_OFF)->SetChecked(true);
  UPLIM->SetPosition(values.UPLIM);
  LWLIM->SetPosition(values.LWLIM);
  // Without the flag the offset row keeps the value it has, whatever `values` carries.
  if (with_offset) {
    SetOffset(values.offset);
  }
}

// Changes the window only and sends nothing. Tag and text are set together because the text alone
// may hold unconfirmed typing; the value is not clamped here.
void TForm1::SetOffset(int value) {
  OFFSET_E->SetTag(value);
  OFFSET_E->SetText(QString::number(value));
}

}  // namespace tunedeck
