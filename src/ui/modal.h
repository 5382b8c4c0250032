#pragma once
// Every modal interaction of the window (message boxes, the start-up notice, file dialogs) goes
// through one seam, so tests can answer them without a person and without blocking.
#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace tunedeck {

// Message-box flags and results, with the values of the classic message-box API.
namespace mb {
constexpr unsigned kOk = 0x0, kOkCancel = 0x1, kAbortRetryIgnore = 0x2, kYesNoCancel = 0x3,
                   kYesNo = 0x4, kRetryCancel = 0x5, kHelp = 0x4000;
constexpr unsigned kIconHand = 0x10, kIconQuestion = 0x20, kIconExclamation = 0x30,
                   kIconInformation = 0x40;
constexpr unsigned kButtonMask = 0x0F, kIconMask = 0xF0;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
}  // namespace mb

struct FileDialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  QString filter;        // "*.VXP|*.VXP|*.*|*.*": description|pattern pairs
  int filter_index = 1;  // 1-based, as the dialog components count
  QString file_name;     // proposed name
  bool overwrite_prompt = true;
  bool create_prompt = true;
  bool path_must_exist = true;
  bool file_must_exist = true;
};

struct FileDialogResult {
  bool accepted = false;
  QString file_name;
  int filter_index = 1;
};

class ModalSeam {
 public:
  virtual ~ModalSeam() = default;
  // Shows a message box; returns the identifier of the button that closed it (mb::IDOK ...).
  virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                         unsigned flags) = 0;
  // Runs `dialog` modally and returns its result code once it has closed.
  virtual int ExecDialog(QDialog& dialog) = 0;
  // Shows a file dialog and returns the user's choice.
  virtual FileDialogResult FileDialog(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The seam in force; the real dialogs unless a test installed its own.
ModalSeam& Modal();
// Installs `seam` (nullptr restores the real dialogs); returns the previous one, nullptr when
// the real dialogs were in force, so handing it back later restores them.
std::unique_ptr<ModalSeam> SetModal(std::unique_ptr<ModalSeam> seam);

}  // namespace tunedeck
