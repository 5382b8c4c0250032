// The main window's layout and its parameter editor.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/form.h"
#include "ui/qt_app.h"

namespace tunedeck {
namespace {

// Checks the main window as its constructor leaves it, without a settings file or an open port,
// and then the parameter editor at work. The layout is a table walked by one test; the editor
// tests drive boxes, bars and radio buttons as a user would and read the result back from the
// controls. A box and its bar are tied by their tag, through BoundScrollBar. The table exists
// before any window does, so this macro turns a member's name into a function that fetches the
// control from the window given to it; the lambda captures nothing and so converts to a plain
// function pointer.
#define CONTROL(member) [](const TForm1& f) -> QWidget* { return f.member; }

// One row of the layout table. Positions are relative to the parent, as Qt gives them. What a row
// leaves out still has a meaning: no caption is not checked, a missing tag is expected to be -1,
// and a missing position means the low end of the range.
struct Placement {
  const char* name;
  QWidget* (*control)(const TForm1&);
  QWidget* (*parent)(const TForm1&);
  int left, top;
  int width = -1, height = -1;  // -1: sized by its caption
  const char* caption = nullptr;
  std::optional<int> tag = std::nullopt;
  std::optional<std::pair<int, int>> range = std::nullopt;
  std::optional<int> position = std::nullopt;
};

// Stands in the parent column for controls placed directly on the window, with the same signature
// as the CONTROL functions. The const_cast only fits that signature; the result is compared, not
// changed.
QWidget* Window(const TForm1& f) {
  return const_cast<TForm1*>(&f);
}

const std::pair<int, int> kStretchRange{1, 127};

// Every control of the window: where it sits, its size, caption, tag and range.
const Placement kLayout[] = {
    {"CommPanel", CONTROL(CommPanel), Window, 0, 0, 257, 48},
    {"MovePanel", CONTROL(MovePanel), Window, 0, 48, 257, 85},
    {"Panel4", CONTROL(Panel4), Window, 0, 133, 257, 24},
    {"OrlixPanel", CONTROL(OrlixPanel), Window, 0, 157, 257, 349},
    {"StatusBar1", CONTROL(StatusBar1), Window, 0, 506, 257, 19},

    {"Label6", CONTROL(Label6), CONTROL(CommPanel), 4, 6, -1, -1, "ＣＯＭＭ"},
    {"CommPort", CONTROL(CommPort), CONTROL(CommPanel), 136, 2, 118, 20},
    {"Label5", CONTROL(Label5), CONTROL(CommPanel), 4, 30, -1, -1, "ＩＤ"},
    {"Button1", CONTROL(Button1), CONTROL(CommPanel), 96, 26, 38, 20, "WRITE"},
    {"IdNumber", CONTROL(IdNumber), CONTROL(CommPanel), 136, 26, 118, 20},

    {"Label7", CONTROL(Label7), CONTROL(MovePanel), 4, 6, -1, -1, "ＭＯＶＥ"},
    {"Move_E", CONTROL(Move_E), CONTROL(MovePanel), 96, 2, 38, 20, "7500", 14},
    {"Move", CONTROL(Move), CONTROL(MovePanel), 136, 3, 118, 18, nullptr, 14, std::pair{350, 1150},
     750},
    {"Free", CONTROL(Free), CONTROL(MovePanel), 132, 22, 49, 17, "FREE"},
    {"Label1", CONTROL(Label1), CONTROL(MovePanel), 4, 43, -1, -1, "ストレッチ"},
    {"Stretch_E", CONTROL(Stretch_E), CONTROL(MovePanel), 96, 39, 38, 20, "127", 15},
    {"Stretch", CONTROL(Stretch), CONTROL(MovePanel), 136, 40, 118, 18, nullptr, 15, kStretchRange,
     127},
    {"Label2", CONTROL(Label2), CONTROL(MovePanel), 4, 67, -1, -1, "スピード"},
    {"Speed_E", CONTROL(Speed_E), CONTROL(MovePanel), 96, 63, 38, 20, "127", 16},
    {"Speed", CONTROL(Speed), CONTROL(MovePanel), 136, 64, 118, 18, nullptr, 16, kStretchRange,
     127},

    {"Label43", CONTROL(Label43), CONTROL(Panel4), 4, 6, -1, -1, "オフセット"},
    {"OFFSET_DEC", CONTROL(OFFSET_DEC), CONTROL(Panel4), 116, 2, 19, 20, "＜"},
    {"OFFSET_E", CONTROL(OFFSET_E), CONTROL(Panel4), 136, 2, 53, 20, "170", 170},
    {"OFFSET_INC", CONTROL(OFFSET_INC), CONTROL(Panel4), 190, 2, 19, 20, "＞"},

    {"Label30", CONTROL(Label30), CONTROL(OrlixPanel), 36, 6, -1, -1, "ストレッチ１"},
    {"STR1_E", CONTROL(STR1_E), CONTROL(OrlixPanel), 96, 2, 38, 20, "0", 0},
    {"STR1", CONTROL(STR1), CONTROL(OrlixPanel), 136, 3, 118, 18, nullptr, 0, kStretchRange},
    {"Label31", CONTROL(Label31), CONTROL(OrlixPanel), 36, 30, -1, -1, "スピード１"},
    {"SPD1_E", CONTROL(SPD1_E), CONTROL(OrlixPanel), 96, 26, 38, 20, "0", 1},
    {"SPD1", CONTROL(SPD1), CONTROL(OrlixPanel), 136, 27, 118, 18, nullptr, 1, kStretchRange},
    {"Label32", CONTROL(Label32), CONTROL(OrlixPanel), 36, 54, -1, -1, "ストレッチ２"},
    {"STR2_E", CONTROL(STR2_E), CONTROL(OrlixPanel), 96, 50, 38, 20, "0", 2},
    {"STR2", CONTROL(STR2), CONTROL(OrlixPanel), 136, 51, 118, 18, nullptr, 2, kStretchRange},
    {"Label33", CONTROL(Label33), CONTROL(OrlixPanel), 36, 78, -1, -1, "スピード２"},
    {"SPD2_E", CONTROL(SPD2_E), CONTROL(OrlixPanel), 96, 74, 38, 20, "0", 3},
    {"SPD2", CONTROL(SPD2), CONTROL(OrlixPanel), 136, 75, 118, 18, nullptr, 3, kStretchRange},
    {"Label34", CONTROL(Label34), CONTROL(OrlixPanel), 36, 102, -1, -1, "ストレッチ３"},
    {"STR3_E", CONTROL(STR3_E), CONTROL(OrlixPanel), 96, 98, 38, 20, "0", 4},
    {"STR3", CONTROL(STR3), CONTROL(OrlixPanel), 136, 99, 118, 18, nullptr, 4, kStretchRange},
    {"Label35", CONTROL(Label35), CONTROL(OrlixPanel), 36, 126, -1, -1, "スピード３"},
    {"SPD3_E", CONTROL(SPD3_E), CONTROL(OrlixPanel), 96, 122, 38, 20, "0", 5},
    {"SPD3", CONTROL(SPD3), CONTROL(OrlixPanel), 136, 123, 118, 18, nullptr, 5, kStretchRange},
    {"Label36", CONTROL(Label36), CONTROL(OrlixPanel), 4, 150, -1, -1, "パンチ"},
    {"PUNCH_E", CONTROL(PUNCH_E), CONTROL(OrlixPanel), 96, 146, 38, 20, "0", 6},
    {"PUNCH", CONTROL(PUNCH), CONTROL(OrlixPanel), 136, 147, 118, 18, nullptr, 6, std::pair{1, 10}},
    {"Label37", CONTROL(Label37), CONTROL(OrlixPanel), 4, 174, -1, -1, "デッドバンド"},
    {"DBAND_E", CONTROL(DBAND_E), CONTROL(OrlixPanel), 96, 170, 38, 20, "0", 7},
    {"DBAND", CONTROL(DBAND), CONTROL(OrlixPanel), 136, 171, 118, 18, nullptr, 7, std::pair{1, 5}},
    {"Label38", CONTROL(Label38), CONTROL(OrlixPanel), 4, 198, -1, -1, "ダンピング"},
    {"Label39", CONTROL(Label39), CONTROL(OrlixPanel), 4, 222, -1, -1, "プロテククション"},
    {"SAF_E", CONTROL(SAF_E), CONTROL(OrlixPanel), 96, 218, 38, 20, "0", 9},
    {"SAF", CONTROL(SAF), CONTROL(OrlixPanel), 136, 219, 118, 18, nullptr, 9, std::pair{10, 255}},
    {"Label40", CONTROL(Label40), CONTROL(OrlixPanel), 4, 242, -1, -1, "リバース"},
    {"Label3", CONTROL(Label3), CONTROL(OrlixPanel), 4, 262, -1, -1, "PWM禁止"},
    {"Label41", CONTROL(Label41), CONTROL(OrlixPanel), 4, 286, -1, -1, "リミッタ(Ｌ)"},
    {"UPLIM_E", CONTROL(UPLIM_E), CONTROL(OrlixPanel), 96, 282, 38, 20, "0", 11},
    {"UPLIM", CONTROL(UPLIM), CONTROL(OrlixPanel), 136, 283, 118, 18, nullptr, 11,
     std::pair{8000, 11500}},
    {"Label42", CONTROL(Label42), CONTROL(OrlixPanel), 4, 310, -1, -1, "リミッタ(Ｒ)"},
    {"LWLIM_E", CONTROL(LWLIM_E), CONTROL(OrlixPanel), 96, 306, 38, 20, "0", 12},
    {"LWLIM", CONTROL(LWLIM), CONTROL(OrlixPanel), 136, 307, 118, 18, nullptr, 12,
     std::pair{3500, 6000}},
    {"Label8", CONTROL(Label8), CONTROL(OrlixPanel), 4, 18, -1, -1, "SET1"},
    {"Label9", CONTROL(Label9), CONTROL(OrlixPanel), 4, 66, -1, -1, "SET2"},
    {"Label10", CONTROL(Label10), CONTROL(OrlixPanel), 4, 114, -1, -1, "SET3"},

    {"Panel1", CONTROL(Panel1), CONTROL(OrlixPanel), 96, 192, 159, 25},
    {"DUMP_1", CONTROL(DUMP_1), CONTROL(Panel1), 0, 4, 49, 17, "1"},
    {"DUMP_2", CONTROL(DUMP_2), CONTROL(Panel1), 88, 4, 41, 17, "2"},
    {"Panel2", CONTROL(Panel2), CONTROL(OrlixPanel), 96, 240, 159, 25},
    {"RCV_ON", CONTROL(RCV_ON), CONTROL(Panel2), 0, 0, 49, 17, "ON"},
    {"RCV_OFF", CONTROL(RCV_OFF), CONTROL(Panel2), 88, 0, 41, 17, "OFF"},
    {"Panel3", CONTROL(Panel3), CONTROL(OrlixPanel), 96, 256, 159, 25},
    {"DPWM_ON", CONTROL(DPWM_ON), CONTROL(Panel3), 0, 4, 49, 17, "ON"},
    {"DPWM_OFF", CONTROL(DPWM_OFF), CONTROL(Panel3), 88, 4, 41, 17, "OFF"},

    {"PROGRAM_BTN", CONTROL(PROGRAM_BTN), CONTROL(OrlixPanel), 2, 327, 33, 20, ""},
    {"READ_BTN", CONTROL(READ_BTN), CONTROL(OrlixPanel), 35, 327, 33, 20, ""},
    {"RESET_BTN", CONTROL(RESET_BTN), CONTROL(OrlixPanel), 68, 327, 33, 20, ""},
    {"OpenBtn", CONTROL(OpenBtn), CONTROL(OrlixPanel), 156, 327, 33, 20, ""},
    {"SaveBtn", CONTROL(SaveBtn), CONTROL(OrlixPanel), 189, 327, 33, 20, ""},
    {"EXIT_BTN", CONTROL(EXIT_BTN), CONTROL(OrlixPanel), 222, 327, 33, 20, ""},
};

// Check boxes and radio buttons are QAbstractButtons, so the second branch covers them as well as
// push buttons. Any other control gives a text that matches no caption in the table, so a caption
// set for the wrong kind of control fails.
QString CaptionOf(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    return label->text();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    return button->text();
  }
  if (const auto* edit = qobject_cast<const TEdit*>(w)) {
    return edit->Text();
  }
  return QStringLiteral("<no caption>");
}

// The window is only constructed; FormCreate is not run. The editor therefore holds no factory
// values until a test calls LoadDefaults().
class FormTest : public ::testing::Test {
 protected:
  TForm1 form;
};

TEST_F(FormTest, EveryControlSitsInItsPlaceWithItsCaptionTagAndRange) {
  for (const Placement& p : kLayout) {
    SCOPED_TRACE(p.name);
    const QWidget* w = p.control(form);
    ASSERT_NE(w, nullptr);
    // Position and parent are checked together because the same coordinates on another panel would
    // be another place in the window.
    EXPECT_EQ(w->parentWidget(), p.parent(form));
    EXPECT_EQ(w->pos(), QPoint(p.left, p.top));
    // The expected width is the larger of the table's and what the caption needs: with 49 in the
    // table, a size hint of 55 expects 55, and a hint of 40 expects 49. The height is fixed.
    if (qobject_cast<const QRadioButton*>(w) != nullptr ||
        qobject_cast<const QCheckBox*>(w) != nullptr) {
      // Widened where the stand-in font needs it: the caption is never cut.
      EXPECT_EQ(w->size(), QSize(std::max(p.width, w->sizeHint().width()), p.height));
    } else if (p.width >= 0) {
      EXPECT_EQ(w->size(), QSize(p.width, p.height));
    } else {
      EXPECT_EQ(w->size(), w->sizeHint()) << "a label fits its caption";
    }
    if (p.caption != nullptr) {
      EXPECT_EQ(CaptionOf(w), QString::fromUtf8(p.caption));
    }
    if (const auto* edit = qobject_cast<const TEdit*>(w)) {
      EXPECT_EQ(edit->Tag(), p.tag.value_or(-1));
      EXPECT_EQ(edit->minimumSize(), edit->maximumSize()) << "edit boxes keep their size";
    }
    // Bars are recognised by type, so a bar without a range in its row stops at the assertion
    // before the range is read.
    if (const auto* bar = qobject_cast<const TScrollBar*>(w)) {
      EXPECT_EQ(bar->Tag(), p.tag.value_or(-1));
      ASSERT_TRUE(p.range.has_value());
      EXPECT_EQ(std::pair(bar->Min(), bar->Max()), *p.range);
      // Bars without a given position start at their minimum, so STR1 is expected at 1. Move,
      // Stretch and Speed name theirs.
      EXPECT_EQ(bar->Position(), p.position.value_or(p.range->first));
      EXPECT_EQ(bar->orientation(), Qt::Horizontal);
      EXPECT_EQ(bar->singleStep(), 1);
      EXPECT_EQ(bar->pageStep(), 1);
    }
  }
}

// The widest text each edit box of the editor and MOVE shows fits inside the box.
TEST_F(FormTest, TheWidestValuesFitInsideTheirBoxes) {
  // Fills the four editor boxes: UPLIM 11500, LWLIM 3500, SAF 250 and STR1 60. Move_E is not among
  // the defaults and gets its text in the loop.
  form.LoadDefaults();
  for (TEdit* edit : {form.UPLIM_E, form.LWLIM_E, form.SAF_E, form.STR1_E, form.Move_E}) {
    SCOPED_TRACE(edit->Text().toStdString());
    // MOVE's box starts at 7500 beside a bar at 750, ten times the position, so the bar's maximum
    // of 1150 gives 11500 as the widest text.
    if (edit == form.Move_E) {
      edit->SetText(QStringLiteral("11500"));
    }
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    constexpr int kLineEditInnerMargin = 2;  // Qt's own, on each side
    // What is left for the text after both frames, the box's text margins and Qt's inner margins.
    // With a frame of 2 and no text margins, a 38-pixel box leaves 38 - 4 - 4 = 30.
    const int room =
        edit->width() - 2 * frame - margins.left() - margins.right() - 2 * kLineEditInnerMargin;
    EXPECT_LT(edit->fontMetrics().horizontalAdvance(edit->Text()), room);
  }
}

TEST_F(FormTest, WindowIsAFixedDialogInTheGothicFont) {
  // The height is the sum of the stacked parts in the layout table: 48 + 85 + 24 + 349 + 19 = 525.
  // A change to one panel's height has to move those below it and this number.
  EXPECT_EQ(form.size(), QSize(257, 525));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.font().pixelSize(), 12);
  // QFontInfo names the font actually in use, while the QFont itself only repeats what was asked
  // for, even if Qt had to substitute another.
  EXPECT_EQ(QFontInfo(form.font()).family(), QStringLiteral("IPAPGothic"))
      << "the font is missing: install fonts-ipafont-gothic";
  for (const TLabel* set : {form.Label8, form.Label9, form.Label10}) {
    EXPECT_TRUE(set->font().bold());
  }
  for (const QAbstractButton* radio :
       {form.DUMP_1, form.DUMP_2, form.RCV_ON, form.RCV_OFF, form.DPWM_ON, form.DPWM_OFF}) {
    EXPECT_FALSE(radio->isChecked()) << "no radio button is selected before the defaults";
  }
  // TabFocus is one bit of the policy, so it is tested by mask; the panel may accept the focus in
  // other ways too.
  EXPECT_NE(form.OrlixPanel->focusPolicy() & Qt::TabFocus, 0) << "the panel is a tab stop";
  EXPECT_EQ(form.CommPort->maxVisibleItems(), 30);
  // Room for the prompt and all 32 IDs, so the ID list opens without scrolling.
  EXPECT_EQ(form.IdNumber->maxVisibleItems(), 33);
}

TEST_F(FormTest, GlyphButtonsCarryAPictureAndNeverTakeTheFocus) {
  const std::pair<const TSpeedButton*, const char*> buttons[] = {
      {form.PROGRAM_BTN, "PROGRAM: 書き込み"}, {form.READ_BTN, "READ: 読み込み"},
      {form.RESET_BTN, "RESET: 初期値"},       {form.OpenBtn, "OPEN: ファイルを開く"},
      {form.SaveBtn, "SAVE: ファイルに保存"},  {form.EXIT_BTN, "EXIT: 終了"}};
  for (const auto& [b, tip] : buttons) {
    SCOPED_TRACE(b->geometry().x());
    EXPECT_EQ(b->iconSize(), QSize(24, 16));
    // Drawn at the button's own icon size, so one image pixel is one pixel of the glyph.
    const QImage glyph = b->icon().pixmap(24, 16).toImage();
    // A fatal check, because the loops below read pixels by fixed coordinates and would leave a
    // smaller image.
    ASSERT_EQ(glyph.size(), QSize(24, 16));
    // Of the 24 x 16 = 384 pixels, more than 40 must be drawn and more than 40 left clear. That
    // catches an empty picture as well as one with a filled background, without fixing the drawing
    // itself.
    int opaque = 0, clear = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) {
        (qAlpha(glyph.pixel(x, y)) > 0 ? opaque : clear) += 1;
      }
    }
    EXPECT_GT(opaque, 40) << "nothing drawn";
    EXPECT_GT(clear, 40) << "the background is not transparent";
    // With NoFocus a click leaves the focus where it was, in the edit box for example.
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(b->autoRaise());
    EXPECT_EQ(b->toolTip(), QString::fromUtf8(tip)) << "each names itself";
  }
  // The offset buttons carry a character as their caption and no picture, so only the focus rule
  // applies to them.
  for (const TSpeedButton* b : {form.OFFSET_DEC, form.OFFSET_INC}) {
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  }
}

TEST_F(FormTest, ComponentsWithoutAWindowHaveTheirSettings) {
  EXPECT_EQ(form.Tch->Interval(), 100);
  EXPECT_FALSE(form.Tch->Enabled());
  // Both dialogs are held to the same settings; only their kind, checked after the loop, differs.
  for (const FileDialogRequest* d : {&form.OpenDialog1, &form.SaveDialog1}) {
    EXPECT_EQ(d->filter, QStringLiteral("*.VXP|*.VXP|*.*|*.*"));
    EXPECT_EQ(d->filter_index, 1);
    EXPECT_TRUE(d->overwrite_prompt && d->create_prompt && d->path_must_exist &&
                d->file_must_exist);
  }
  EXPECT_EQ(form.OpenDialog1.kind, FileDialogRequest::Kind::Open);
  EXPECT_EQ(form.SaveDialog1.kind, FileDialogRequest::Kind::Save);
  // These line settings belong to the constructed window. Nothing has opened the port at this
  // point, which the last check confirms.
  EXPECT_EQ(form.CommX1.BitRate(), 115200);
  EXPECT_EQ(form.CommX1.ParityBit(), cpbEven);
  EXPECT_EQ(form.CommX1.FlowCtrl(), cfcNone);
  EXPECT_EQ(form.CommX1.TimeOutReceive(), 100);
  EXPECT_EQ(form.CommX1.CharSize(), 8);
  EXPECT_EQ(form.CommX1.StopBit(), csb1);
  EXPECT_FALSE(form.CommX1.IsOpen());
}

TEST_F(FormTest, LoadDefaultsFillsTheEditorAndLeavesTheRestAlone) {
  // Offset, MOVE, the live bar, FREE and the status are moved away from their first values, so a
  // LoadDefaults() that touched any of them would show.
  form.SetOffset(205);
  form.Move_E->SetText(QStringLiteral("8000"));
  form.Stretch->SetPosition(20);
  form.Free->SetChecked(true);
  form.SetStatusText(QStringLiteral("READ OK"));
  // The three radio buttons chosen here are the opposite of the factory ones, so LoadDefaults()
  // has to switch each pair.
  form.RCV_ON->SetChecked(true);
  form.DUMP_1->SetChecked(true);
  form.DPWM_ON->SetChecked(true);
  form.STR1->SetPosition(60);  // already the factory value: its box is filled all the same

  form.LoadDefaults();

  const std::vector<std::pair<TEdit*, const char*>> texts = {
      {form.STR1_E, "60"}, {form.SPD1_E, "127"},    {form.STR2_E, "30"},   {form.SPD2_E, "127"},
      {form.STR3_E, "15"}, {form.SPD3_E, "127"},    {form.PUNCH_E, "1"},   {form.DBAND_E, "2"},
      {form.SAF_E, "250"}, {form.UPLIM_E, "11500"}, {form.LWLIM_E, "3500"}};
  for (const auto& [edit, text] : texts) {
    EXPECT_EQ(edit->Text(), QString::fromLatin1(text)) << "tag " << edit->Tag();
  }
  // A default ParameterValues holds the factory values, so this compares the whole editor at once.
  // Only the offset differs, because it keeps the 205 set above.
  EXPECT_EQ(form.EditorValues(), (ParameterValues{.offset = 205}));
  EXPECT_TRUE(form.DUMP_2->Checked());
  EXPECT_TRUE(form.RCV_OFF->Checked());
  EXPECT_TRUE(form.DPWM_OFF->Checked());
  EXPECT_EQ(form.OFFSET_E->Text(), QStringLiteral("205"));
  EXPECT_EQ(form.Offset(), 205);
  EXPECT_EQ(form.Move_E->Text(), QStringLiteral("8000"));
  EXPECT_EQ(form.Stretch->Position(), 20);
  EXPECT_TRUE(form.Free->Checked());
  EXPECT_EQ(form.StatusText(), QStringLiteral("READ OK"));
}

TEST_F(FormTest, ScrollingAParameterBarShowsItsPositionInItsBox) {
  form.LoadDefaults();
  // Plays one step of the arrow as a user would: from the factory value 60 to 61, and the box
  // follows.
  form.STR1->UserScroll(scLineDown);
  EXPECT_EQ(form.STR1->Position(), 61);
  EXPECT_EQ(form.STR1_E->Text(), QStringLiteral("61"));
  // A position set from code takes the same way to the box as one scrolled by the user.
  form.LWLIM->SetPosition(4000);
  EXPECT_EQ(form.LWLIM_E->Text(), QStringLiteral("4000"));
  // The live bars are not part of the editor: their boxes stay as they are.
  form.Stretch->SetPosition(5);
  EXPECT_EQ(form.Stretch_E->Text(), QStringLiteral("127"));
}

// One text typed into one box. The box is a pointer to member because the cases are listed before
// any window exists. The expected value is the bar's start when the text is refused, and otherwise
// the typed number brought into the bar's range.
struct EnterCase {
  const char* name;
  TEdit* TForm1::*edit;
  int start;
  const char* typed;
  int expected;
};

void PrintTo(const EnterCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyDownTest : public FormTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(KeyDownTest, EnterTakesTheTypedNumberAndTheBoxShowsTheValueInForce) {
  const EnterCase& c = GetParam();
  // The member access in c.edit binds tighter than the .* operator, so this reads as
  // form.*(c.edit).
  TEdit* edit = form.*c.edit;
  // The tag the box shares with its bar is the only link between them, so a wrong tag in either
  // would show here as a null pointer or as the wrong bar moving.
  TScrollBar* bar = form.BoundScrollBar(edit->Tag());
  ASSERT_NE(bar, nullptr);
  // Before the typed text, not after it: moving the bar writes its position into the box and would
  // wipe out what was typed.
  bar->SetPosition(c.start);
  edit->SetText(QString::fromUtf8(c.typed));
  edit->UserEnter();
  EXPECT_EQ(bar->Position(), c.expected);
  // The box is checked as well as the bar because refused text must go too: "4x" with the bar at
  // 60 has to turn back into "60".
  EXPECT_EQ(edit->Text(), QString::number(c.expected));
}

// Leaving the box takes the text exactly as Enter does, so the editor never shows a value
// that PROGRAM and Save would not use.
TEST_P(KeyDownTest, LeavingTheBoxTakesTheTypedNumberAsEnterDoes) {
  const EnterCase& c = GetParam();
  TEdit* edit = form.*c.edit;
  TScrollBar* bar = form.BoundScrollBar(edit->Tag());
  ASSERT_NE(bar, nullptr);
  bar->SetPosition(c.start);
  edit->SetText(QString::fromUtf8(c.typed));
  // Plays the focus leaving the box, with no Enter pressed before it.
  edit->UserExit();
  EXPECT_EQ(bar->Position(), c.expected);
  EXPECT_EQ(edit->Text(), QString::number(c.expected));
}

// "$7F" and "0x20" are read as hexadecimal, 127 and 32. A leading blank is accepted, but a
// trailing one, letters, full-width digits and a number beyond 32 bits are refused and leave the
// start value. "500" with the bar already at 127 moves nothing, yet the box must still be
// rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDownTest,
    ::testing::Values(EnterCase{"AboveMax", &TForm1::STR1_E, 60, "200", 127},
                      EnterCase{"Zero", &TForm1::PUNCH_E, 5, "0", 1},
                      EnterCase{"Negative", &TForm1::PUNCH_E, 5, "-5", 1},
                      EnterCase{"Hex", &TForm1::SPD1_E, 60, "$7F", 127},
                      EnterCase{"LeadingBlank", &TForm1::STR1_E, 60, " 42", 42},
                      EnterCase{"TrailingBlank", &TForm1::STR1_E, 60, "42 ", 60},
                      EnterCase{"Letters", &TForm1::STR1_E, 60, "4x", 60},
                      EnterCase{"Empty", &TForm1::DBAND_E, 3, "", 3},
                      EnterCase{"UnchangedAtMax", &TForm1::STR1_E, 127, "500", 127},
                      EnterCase{"FullWidthDigits", &TForm1::SAF_E, 100, "１２０", 100},
                      EnterCase{"OutOfInt32", &TForm1::SAF_E, 100, "99999999999", 100},
                      EnterCase{"UpperLimitLow", &TForm1::UPLIM_E, 11500, "7000", 8000},
                      EnterCase{"LowerLimitHigh", &TForm1::LWLIM_E, 3500, "9000", 6000},
                      EnterCase{"HexPrefix", &TForm1::SAF_E, 100, "0x20", 32}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return info.param.name; });

TEST_F(FormTest, KeysOtherThanEnterAndUnboundBoxesChangeNothing) {
  form.LoadDefaults();
  form.STR1_E->SetText(QStringLiteral("99"));
  int key = 'A';
  // The key is handed over as a variable that the handler could change, which is why its value is
  // checked again at the end.
  form.KeyDown(form.STR1_E, key, {});
  // Typed text waits in the box: the 99 stays visible and the bar keeps 60 until Enter is pressed
  // or the box is left.
  EXPECT_EQ(form.STR1->Position(), 60);
  EXPECT_EQ(form.STR1_E->Text(), QStringLiteral("99"));

  // Tags outside the binding table select nothing (the live boxes and the offset box).
  form.OFFSET_E->SetText(QStringLiteral("5"));
  key = vk::kReturn;
  form.KeyDown(form.OFFSET_E, key, {});
  EXPECT_EQ(form.OFFSET_E->Text(), QStringLiteral("5"));
  // Tags 8 and 10 are gaps in the editor's numbering, between DBAND 7, SAF 9 and UPLIM 11. 14
  // belongs to MOVE, whose box and bar share a tag without being bound here.
  EXPECT_EQ(form.BoundScrollBar(8), nullptr);
  EXPECT_EQ(form.BoundScrollBar(10), nullptr);
  EXPECT_EQ(form.BoundScrollBar(14), nullptr);
  EXPECT_EQ(key, vk::kReturn) << "the key is not swallowed";
}

// Each pair sits on a panel of its own, and Qt makes radio buttons exclude each other only within
// one parent. Moved to a common panel, choosing one would clear the other pairs.
TEST_F(FormTest, RadioPairsAreIndependent) {
  form.LoadDefaults();
  form.RCV_ON->click();
  EXPECT_TRUE(form.RCV_ON->Checked());
  EXPECT_FALSE(form.RCV_OFF->Checked());
  EXPECT_TRUE(form.DPWM_OFF->Checked());
  EXPECT_TRUE(form.DUMP_2->Checked());

  form.DPWM_ON->click();
  EXPECT_TRUE(form.DPWM_ON->Checked());
  EXPECT_FALSE(form.DPWM_OFF->Checked());
  EXPECT_TRUE(form.RCV_ON->Checked());

  form.DUMP_1->click();
  EXPECT_FALSE(form.DUMP_2->Checked());
  EXPECT_TRUE(form.RCV_ON->Checked());
  EXPECT_TRUE(form.DPWM_ON->Checked());
}

TEST_F(FormTest, EditorValuesGoThroughTheControlsAndAreClamped) {
  // Starts from the factory values, so fields not set below, PWM among them, keep their defaults
  // and can be checked too.
  ParameterValues wild;
  wild.STR1 = 500;
  wild.SAF = 5;
  wild.UPLIM = 7000;
  wild.LWLIM = 9000;
  wild.DUMP = 1;
  wild.REVERSE = true;
  wild.offset = 250;  // the offset is never clamped
  form.SetEditorValues(wild, true);
  // Read back from the controls, so the bars' ranges decide: 500 becomes 127, 5 becomes 10, 7000
  // becomes 8000 and 9000 becomes 6000.
  const ParameterValues held = form.EditorValues();
  EXPECT_EQ(held.STR1, 127);
  EXPECT_EQ(held.SAF, 10);
  EXPECT_EQ(held.UPLIM, 8000);
  EXPECT_EQ(held.LWLIM, 6000);
  EXPECT_EQ(held.DUMP, 1);
  EXPECT_TRUE(held.REVERSE);
  EXPECT_FALSE(held.PWM);
  EXPECT_EQ(held.offset, 250);
  EXPECT_EQ(form.OFFSET_E->Text(), QStringLiteral("250"));
  EXPECT_EQ(form.STR1_E->Text(), QStringLiteral("127"));

  // With false as the second argument the offset in the values is ignored, and the 250 set before
  // stays in force.
  form.SetEditorValues(ParameterValues{}, false);
  EXPECT_EQ(form.Offset(), 250);
}

}  // namespace
}  // namespace tunedeck
