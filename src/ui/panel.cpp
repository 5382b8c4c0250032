/*
 * Sets up the frame, focus and sizing of the window's simple widgets. The label refits itself
 * after each change made through its own setters, and the status bar passes its text to a single
 * child label.
 */
#include "ui/panel.h"

namespace tunedeck {

TPanel::TPanel(QWidget* parent, Bevel bevel) : QFrame(parent) {
  if (bevel == Bevel::kRaised) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  // The window moves the focus here so the control that had it runs its exit handling.
  setFocusPolicy(Qt::StrongFocus);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  adjustSize();
}

void TLabel::SetBold(bool bold) {
  QFont f = font();
  f.setBold(bold);
  setFont(f);
  // Bold text is usually wider, so the old size could cut it off.
  adjustSize();
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
  setSizeGripEnabled(false);
  panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel_->setContentsMargins(2, 0, 2, 0);
  // The stretch factor lets the panel take the free width of the bar.
  addWidget(panel_, 1);
}

QString TStatusBar::Text() const {
  return panel_->text();
}

void TStatusBar::SetText(const QString& text) {
  panel_->setText(text);
}

}  // namespace tunedeck
