#include "ui/buttons.h"

#include "ui/error_report.h"

namespace tunedeck {

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) {
      RunGuarded([&] { OnClick(this); });
    }
  });
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
  // The focus stays where it was, so a button can move it on purpose before it acts.
  setFocusPolicy(Qt::NoFocus);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) {
      RunGuarded([&] { OnClick(this); });
    }
  });
}

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
  setIcon(QIcon(glyph));
  setIconSize(QSize(kGlyphWidth, kGlyphHeight));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
  connect(this, &QAbstractButton::toggled, this, [this](bool) {
    if (OnClick) {
      RunGuarded([&] { OnClick(this); });
    }
  });
}

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
  setAutoExclusive(true);  // the group is the parent widget
}

}  // namespace tunedeck
