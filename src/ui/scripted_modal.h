#pragma once
// A modal seam for tests: every message box, dialog and file dialog is answered by the next
// queued answer, in order, and recorded. An interaction without a matching answer is reported
// through the failure handler (tests pass one that fails the test) and answered with cancel.
#include <QString>
#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

#include "ui/modal.h"

namespace tunedeck {

struct MessageBoxRequest {
  QWidget* owner = nullptr;
  QString text;
  QString caption;
  unsigned flags = 0;
};

struct ModalInteraction {
  enum class Kind { MessageBox, Dialog, FileDialog };
  Kind kind = Kind::MessageBox;
  MessageBoxRequest message_box;   // Kind::MessageBox
  QString dialog_class;            // Kind::Dialog: the dialog's class name
  QString dialog_title;            // Kind::Dialog: its window title
  FileDialogRequest file_request;  // Kind::FileDialog
  QWidget* file_parent = nullptr;  // Kind::FileDialog
  int result = 0;                  // button identifier or dialog result code
  FileDialogResult file_result;    // Kind::FileDialog
  bool answered = false;           // false: no matching answer was queued
};

class ScriptedModal final : public ModalSeam {
 public:
  using FailureHandler = std::function<void(const QString& message)>;
  // Returns the identifier of the button "pressed".
  using MessageBoxAnswer = std::function<int(const MessageBoxRequest&)>;
  // Runs while the dialog is shown modally; it must close the dialog (accept, reject, close).
  using DialogAnswer = std::function<void(QDialog&)>;
  using FileDialogAnswer = std::function<FileDialogResult(const FileDialogRequest&)>;

  explicit ScriptedModal(FailureHandler on_failure);

  void AnswerMessageBox(MessageBoxAnswer answer);
  void AnswerMessageBox(int button_id);
  void AnswerDialog(DialogAnswer answer);
  void AnswerFileDialog(FileDialogAnswer answer);
  void AnswerFileDialog(FileDialogResult result);

  const std::vector<ModalInteraction>& Interactions() const { return interactions_; }
  std::size_t PendingAnswers() const { return answers_.size(); }

  int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                 unsigned flags) override;
  int ExecDialog(QDialog& dialog) override;
  FileDialogResult FileDialog(QWidget* parent, const FileDialogRequest& request) override;

 private:
  using Answer = std::variant<MessageBoxAnswer, DialogAnswer, FileDialogAnswer>;
  // Takes the next answer when it is of type T; otherwise reports and returns nullptr.
  template <typename T>
  const T* Next(const QString& what, Answer& holder);

  FailureHandler on_failure_;
  std::vector<Answer> answers_;  // front = next
  std::vector<ModalInteraction> interactions_;
};

}  // namespace tunedeck
