#include "app/title_form.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "ui/language.h"
#include "ui/modal.h"

namespace tunedeck {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(left, top, width, 12);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  // The notice is drawn for its Japanese lines, which keep their boxes. A translated line may be
  // longer: it gets the room it needs up to the notice's right edge, never cut.
  const int needed = label->fontMetrics().horizontalAdvance(text);
  if (CurrentUiLanguage() != UiLanguage::kJapanese && needed > width) {
    label->resize(std::min(needed, parent->width() - left), label->height());
  }
  return label;
}

}  // namespace

TTitleForm::TTitleForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("TitleForm"));
  setWindowTitle(tr("注意：必ずお読み下さい。"));
  // IPA P Gothic stands in for the proportional Japanese Gothic font the notice names.
  QFont font(QStringLiteral("IPAPGothic"));
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(383, 151);

  Label2 = MakeLabel(this, "Label2",
                     tr("本ソフトを正しく使用しないと、機器に誤った設定がされる危険があります。"),
                     4, 8, 372, false);
  QPalette black = Label2->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  Label2->setPalette(black);
  Label3 = MakeLabel(this, "Label3", tr("・以下の対応機器以外は接続しないで下さい。"), 28, 32, 232,
                     false);
  // The gap in the three device lines is an ideographic space (U+3000), written as itself: the
  // translation tools misread its escape.
  Label4 = MakeLabel(this, "Label4", tr("サーボモーター　RX-7721"), 56, 48, 155, true);
  Label5 = MakeLabel(this, "Label5", tr("サーボモーター　RX-7720"), 56, 60, 155, true);
  Label6 = MakeLabel(this, "Label6", tr("モータードライバー　DX-318"), 56, 72, 170, true);
  Label7 = MakeLabel(this, "Label7", tr("・同じIDの機器を複数同時に接続しないで下さい。"), 28, 100,
                     249, false);

  // Made in tab order: the OK button first, the check box second.
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(296, 120, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  ShowSw = new QCheckBox(tr("次回からこのメッセージを表示しない"), this);
  ShowSw->setObjectName(QStringLiteral("ShowSw"));
  ShowSw->setGeometry(4, 128, 213, 17);
  ShowSw->setChecked(false);
  setTabOrder(Button1, ShowSw);
  Button1->setFocus();

  // Centred on the screen, not on the owner.
  QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

bool RunStartupNotice(QWidget* owner, bool start_msg) {
  if (!start_msg) {
    return start_msg;
  }
  const auto notice = std::make_unique<TTitleForm>(owner);
  Modal().ExecDialog(*notice);
  return !notice->ShowSw->isChecked();
}

}  // namespace tunedeck
