#pragma once
// Containers and plain texts of the window: the panel (raised, or borderless for a radio
// group) that can take the keyboard focus, the label that sizes itself to its caption, and the
// status bar with its one text panel.
#include <QFrame>
#include <QLabel>
#include <QStatusBar>

namespace tunedeck {

class TPanel : public QFrame {
  Q_OBJECT
 public:
  enum class Bevel { kRaised, kNone };
  explicit TPanel(QWidget* parent = nullptr, Bevel bevel = Bevel::kRaised);
};

class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);
  // Sets the caption and fits the label to it.
  void SetCaption(const QString& caption);
  void SetBold(bool bold);
};

class TStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  // The text of the only panel.
  QString Text() const;
  void SetText(const QString& text);

 private:
  QLabel* panel_;
};

}  // namespace tunedeck
