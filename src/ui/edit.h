#pragma once
// TEdit: a one-line edit box of fixed size that accepts any text. Three events:
//  - OnKeyDown with the virtual key code (Enter 13) and the modifiers, before the box sees the
//    key; a handler that sets the key to 0 swallows it.
//  - OnKeyPress with the typed character (Enter gives 13); setting it to 0 swallows it.
//  - OnExit when the box loses the keyboard focus to another control.
#include <QLineEdit>
#include <functional>

namespace tunedeck {

// Virtual key codes the handlers compare with.
namespace vk {
constexpr int kBack = 8, kTab = 9, kReturn = 13, kEscape = 27, kSpace = 32, kPrior = 33, kNext = 34,
              kEnd = 35, kHome = 36, kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kInsert = 45,
              kDelete = 46;
}  // namespace vk

// The virtual key for a Qt key (letters as upper-case ASCII, digits as ASCII); 0 when none.
int VirtualKeyFromQt(int qt_key);

class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* parent = nullptr);

  QString Text() const { return text(); }
  void SetText(const QString& text) { setText(text); }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  std::function<void(TEdit* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
  std::function<void(TEdit* sender, char& key)> OnKeyPress;
  std::function<void(TEdit* sender)> OnExit;

  // A key typed by the user, delivered as the keyboard would (for tests and scripted input).
  void UserKey(int qt_key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {});
  // Enter, as the user types it.
  void UserEnter() { UserKey(Qt::Key_Return, QStringLiteral("\r")); }
  // The focus leaving the box for another control.
  void UserExit();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int tag_ = 0;
};

}  // namespace tunedeck
