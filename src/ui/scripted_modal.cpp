/*
 * Answers modal calls from a queue of prepared functions and keeps a record of each call. The
 * Answer overloads append to one queue shared by all three kinds, so answers must be queued in the
 * order the interactions will occur. MessageBox, ExecDialog and FileDialog each start a record
 * with a cancel result, ask Next for an answer of their kind, run it if there is one, and append
 * the record. A missing or mismatched answer goes to the failure handler and leaves the cancel
 * result in place.
 */
#include "ui/scripted_modal.h"

#include <QDialog>
#include <QTimer>
#include <type_traits>
#include <utility>

namespace tunedeck {

namespace {

// The numbers are positions in the Answer variant, so the cases must follow the order of its
// alternatives.
QString KindName(std::size_t index) {
  switch (index) {
    case 0:
      return QStringLiteral("message box");
    case 1:
      return QStringLiteral("dialog");
    default:
      return QStringLiteral("file dialog");
  }
}

// Searches the variant at compile time, one alternative per step: FileDialogAnswer is found at I =
// 2. A type the variant lacks does not compile.
template <typename Variant, typename T, std::size_t I = 0>
constexpr std::size_t IndexOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Variant>, T>) {
    return I;
  } else {
    return IndexOf<Variant, T, I + 1>();
  }
}

}  // namespace

ScriptedModal::ScriptedModal(FailureHandler on_failure) : on_failure_(std::move(on_failure)) {}

void ScriptedModal::AnswerMessageBox(MessageBoxAnswer answer) {
  answers_.emplace_back(std::in_place_type<MessageBoxAnswer>, std::move(answer));
}

void ScriptedModal::AnswerMessageBox(int button_id) {
  AnswerMessageBox([button_id](const MessageBoxRequest&) { return button_id; });
}

void ScriptedModal::AnswerDialog(DialogAnswer answer) {
  answers_.emplace_back(std::in_place_type<DialogAnswer>, std::move(answer));
}

void ScriptedModal::AnswerFileDialog(FileDialogAnswer answer) {
  answers_.emplace_back(std::in_place_type<FileDialogAnswer>, std::move(answer));
}

void ScriptedModal::AnswerFileDialog(FileDialogResult result) {
  AnswerFileDialog([result](const FileDialogRequest&) { return result; });
}

// The returned pointer points into the caller's holder, so the holder must outlive its use. As the
// answer has left the queue by then, it may queue further answers while it runs.
template <typename T>
const T* ScriptedModal::Next(const QString& what, Answer& holder) {
  const QString kind = KindName(IndexOf<Answer, T>());
  if (answers_.empty()) {
    on_failure_(QStringLiteral("unexpected %1 (no answer queued): %2").arg(kind, what));
    return nullptr;
  }
  // A mismatched answer stays at the front, so a later interaction of its kind can still use it.
  if (!std::holds_alternative<T>(answers_.front())) {
    on_failure_(QStringLiteral("a %1 was shown where the next answer is for a %2: %3")
                    .arg(kind, KindName(answers_.front().index()), what));
    return nullptr;
  }
  holder = std::move(answers_.front());
  answers_.erase(answers_.begin());
  return &std::get<T>(holder);
}

int ScriptedModal::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                              unsigned flags) {
  ModalInteraction record;
  record.kind = ModalInteraction::Kind::MessageBox;
  record.message_box = MessageBoxRequest{owner, text, caption, flags};
  // Stands when no answer is found; an answer overwrites it.
  record.result = mb::IDCANCEL;
  Answer holder;
  if (const MessageBoxAnswer* answer =
          Next<MessageBoxAnswer>(QStringLiteral("\"%1\" / \"%2\"").arg(caption, text), holder)) {
    record.answered = true;
    record.result = (*answer)(record.message_box);
  }
  interactions_.push_back(record);
  return record.result;
}

int ScriptedModal::ExecDialog(QDialog& dialog) {
  ModalInteraction record;
  record.kind = ModalInteraction::Kind::Dialog;
  record.dialog_class = QString::fromLatin1(dialog.metaObject()->className());
  record.dialog_title = dialog.windowTitle();
  record.result = QDialog::Rejected;
  Answer holder;
  // Without an answer the dialog is never shown and the result stays Rejected.
  if (const DialogAnswer* answer = Next<DialogAnswer>(record.dialog_class, holder)) {
    record.answered = true;
    // Run the answer inside the real modal loop, so closing goes through the dialog's own
    // paths (a close box reaches closeEvent and reject).
    bool left_open = false;
    // The zero timer fires once exec() below runs its event loop. The lambda uses the answer and
    // left_open from this stack frame, which stays alive until exec() returns.
    QTimer::singleShot(0, &dialog, [&dialog, answer, &left_open] {
      (*answer)(dialog);
      if (dialog.isVisible()) {
        left_open = true;
        dialog.reject();  // never hang a test on a dialog the answer left open
      }
    });
    record.result = dialog.exec();
    // Reported only after exec() has returned, so the failure handler runs outside the dialog's
    // event loop.
    if (left_open) {
      on_failure_(QStringLiteral("the answer left the %1 open").arg(record.dialog_class));
    }
  }
  // Appended after the dialog has closed, so a message box answered while it was open comes before
  // it in the record.
  interactions_.push_back(record);
  return record.result;
}

FileDialogResult ScriptedModal::FileDialog(QWidget* parent, const FileDialogRequest& request) {
  ModalInteraction record;
  record.kind = ModalInteraction::Kind::FileDialog;
  record.file_request = request;
  record.file_parent = parent;
  // Cancel keeps the requested filter index and gives an empty name.
  record.file_result = FileDialogResult{false, QString(), request.filter_index};
  Answer holder;
  if (const FileDialogAnswer* answer = Next<FileDialogAnswer>(request.file_name, holder)) {
    record.answered = true;
    record.file_result = (*answer)(request);
  }
  interactions_.push_back(record);
  return record.file_result;
}

}  // namespace tunedeck
