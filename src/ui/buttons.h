#pragma once
// Buttons of the window: the push button, the flat glyph button that never takes the focus,
// the check box whose OnClick fires on every change of its tick, and the radio button, grouped
// with the other radio buttons of its parent panel.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <functional>

namespace tunedeck {

class TButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TButton(QWidget* parent = nullptr);
  std::function<void(TButton* sender)> OnClick;
};

class TSpeedButton : public QToolButton {
  Q_OBJECT
 public:
  static constexpr int kGlyphWidth = 24;
  static constexpr int kGlyphHeight = 16;

  explicit TSpeedButton(QWidget* parent = nullptr);
  void SetGlyph(const QPixmap& glyph);
  std::function<void(TSpeedButton* sender)> OnClick;
};

class TCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TCheckBox(QWidget* parent = nullptr);
  bool Checked() const { return isChecked(); }
  // Fires OnClick when the tick changes, as a user's click does.
  void SetChecked(bool checked) { setChecked(checked); }
  std::function<void(TCheckBox* sender)> OnClick;
};

// Radio buttons with the same parent widget form one group: selecting one deselects the others.
class TRadioButton : public QRadioButton {
  Q_OBJECT
 public:
  explicit TRadioButton(QWidget* parent = nullptr);
  bool Checked() const { return isChecked(); }
  void SetChecked(bool checked) { setChecked(checked); }
};

}  // namespace tunedeck
