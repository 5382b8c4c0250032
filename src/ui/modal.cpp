/*
 * Shows the real message boxes and dialogs with Qt widgets and holds the switch that lets another
 * seam take their place. Modal returns the seam put in by SetModal, or the static QtModal when
 * that slot is empty. QtModal translates the classic flags and filter strings into Qt's terms,
 * runs the dialog, and translates the outcome back into button identifiers and 1-based filter
 * indexes. Its file dialog checks the chosen name itself and reopens until a name passes or the
 * user cancels.
 */
#include "ui/modal.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <utility>
#include <vector>

namespace tunedeck {

namespace {

struct ButtonId {
  QMessageBox::StandardButton button;
  int id;
};

// Expects the flags already masked with kButtonMask. The order matters: MessageBox makes the first
// entry the default button.
std::vector<ButtonId> ButtonsFor(unsigned style) {
  switch (style) {
    case mb::kOkCancel:
      return {{QMessageBox::Ok, mb::IDOK}, {QMessageBox::Cancel, mb::IDCANCEL}};
    case mb::kAbortRetryIgnore:
      return {{QMessageBox::Abort, mb::IDABORT},
              {QMessageBox::Retry, mb::IDRETRY},
              {QMessageBox::Ignore, mb::IDIGNORE}};
    case mb::kYesNoCancel:
      return {{QMessageBox::Yes, mb::IDYES},
              {QMessageBox::No, mb::IDNO},
              {QMessageBox::Cancel, mb::IDCANCEL}};
    case mb::kYesNo:
      return {{QMessageBox::Yes, mb::IDYES}, {QMessageBox::No, mb::IDNO}};
    case mb::kRetryCancel:
      return {{QMessageBox::Retry, mb::IDRETRY}, {QMessageBox::Cancel, mb::IDCANCEL}};
    default:  // kOk and the styles the classic API does not define
      return {{QMessageBox::Ok, mb::IDOK}};
  }
}

QMessageBox::Icon IconFor(unsigned flags) {
  // The mask leaves only the icon bits: kYesNo | kIconHand is 0x14, which masks to 0x10 and gives
  // Critical.
  switch (flags & mb::kIconMask) {
    case mb::kIconHand:
      return QMessageBox::Critical;
    case mb::kIconQuestion:
      return QMessageBox::Question;
    case mb::kIconExclamation:
      return QMessageBox::Warning;
    case mb::kIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// "desc|pattern|desc|pattern" -> "desc (pattern)" per pair; ";" separates patterns there and a
// blank does here.
QStringList NameFilters(const QString& filter) {
  QStringList out;
  if (filter.isEmpty()) {
    return out;
  }
  const QStringList parts = filter.split(QLatin1Char('|'));
  // Takes two parts at a time: "*.VXP|*.VXP|*.*|*.*" gives "*.VXP (*.VXP)" and "*.* (*.*)".
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i];
    // A last description without a pattern serves as its own pattern.
    QString pattern = i + 1 < parts.size() ? parts[i + 1] : description;
    pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The two-argument arg() fills both places in one pass, so a "%2" inside the description is
    // not replaced.
    out << QStringLiteral("%1 (%2)").arg(description, pattern.trimmed());
  }
  return out;
}

class QtModal final : public ModalSeam {
 public:
  int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                 unsigned flags) override {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);  // never read the message as markup
    box.setText(text);
    box.setIcon(IconFor(flags));
    const std::vector<ButtonId> buttons = ButtonsFor(flags & mb::kButtonMask);
    QPushButton* first = nullptr;
    QPushButton* escape = nullptr;
    for (const ButtonId& b : buttons) {
      QPushButton* button = box.addButton(b.button);
      if (first == nullptr) {
        first = button;
      }
      // Escape and the close box answer Cancel where there is one, or the only button. Yes/No and
      // Abort/Retry/Ignore have neither, so the choice is left to Qt.
      if (b.id == mb::IDCANCEL || buttons.size() == 1) {
        escape = button;
      }
    }
    box.setDefaultButton(first);
    if (escape != nullptr) {
      box.setEscapeButton(escape);
    }
    // Added after the default button is set and kept out of the buttons list, so Help is never a
    // result.
    QPushButton* help = (flags & mb::kHelp) ? box.addButton(QMessageBox::Help) : nullptr;
    for (;;) {
      box.exec();
      QAbstractButton* clicked = box.clickedButton();
      if (clicked != nullptr && clicked == help) {
        continue;  // Help informs; it does not close the box
      }
      const QMessageBox::StandardButton standard = box.standardButton(clicked);
      for (const ButtonId& b : buttons) {
        if (b.button == standard) {
          return b.id;
        }
      }
      // Reached when the box closed without one of the listed buttons: a one-button box gives that
      // button's identifier, the others IDCANCEL, even if they show no Cancel button.
      return buttons.size() == 1 ? buttons.front().id : mb::IDCANCEL;
    }
  }

  int ExecDialog(QDialog& dialog) override { return dialog.exec(); }

  FileDialogResult FileDialog(QWidget* parent, const FileDialogRequest& request) override {
    // The process's current directory stays where it was, whatever the dialog does.
    struct RestoreCurrentDir {
      // Read on entry. The struct is declared before the dialog, so it is destroyed after it and
      // restores the directory on every way out.
      QString dir = QDir::currentPath();
      ~RestoreCurrentDir() {
        if (QDir::currentPath() != dir) {
          QDir::setCurrent(dir);
        }
      }
    } restore;

    const bool save = request.kind == FileDialogRequest::Kind::Save;
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // the same dialog on every desktop
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // With the create prompt a missing name is accepted here and questioned below.
    dialog.setFileMode(!save && request.file_must_exist && !request.create_prompt
                           ? QFileDialog::ExistingFile
                           : QFileDialog::AnyFile);
    // The option is the negative of the request: Qt asks before overwriting unless told not to.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwrite_prompt);
    const QStringList filters = NameFilters(request.filter);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      // The request counts from 1 and the list from 0. An index outside the list, such as 0 or 3
      // with two filters, selects the first filter.
      const int index = request.filter_index >= 1 && request.filter_index <= filters.size()
                            ? request.filter_index
                            : 1;
      dialog.selectNameFilter(filters[index - 1]);
    }
    if (!request.file_name.isEmpty()) {
      dialog.selectFile(request.file_name);
    }

    // Finds the selected filter by its text and converts back to counting from 1. Where the text
    // is not in the list, as when no filters were given, the request's own index is returned; of
    // two equal filters the first is reported.
    const auto chosen_filter = [&] {
      const qsizetype i = filters.indexOf(dialog.selectedNameFilter());
      return i >= 0 ? static_cast<int>(i) + 1 : request.filter_index;
    };
    // A refused name goes round again with the same dialog object. The loop ends only by
    // cancelling or by a name that passes the checks.
    for (;;) {
      // Cancelling returns an empty name but still reports the filter selected at that moment.
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return FileDialogResult{false, QString(), chosen_filter()};
      }
      const QString name = dialog.selectedFiles().constFirst();
      const QFileInfo info(name);
      // Applies to saving as well as opening, and comes first, so a missing folder is reported as
      // such and not as a missing file.
      if (request.path_must_exist && !info.absoluteDir().exists()) {
        MessageBox(parent,
                   QCoreApplication::translate("tunedeck::FileDialog", "%1\nパスが存在しません。")
                       .arg(name),
                   dialog.windowTitle(), mb::kOk | mb::kIconExclamation);
        continue;
      }
      if (!save && !info.exists()) {
        // The create prompt takes precedence over file_must_exist: with both set, a missing file
        // leads to the question, not to the error. Yes only lets the name through; no file is
        // created here. With neither set, a missing name is accepted silently.
        if (request.create_prompt) {
          const int answer = MessageBox(
              parent,
              QCoreApplication::translate("tunedeck::FileDialog",
                                          "%1\nこのファイルは存在しません。\n作成しますか？")
                  .arg(name),
              dialog.windowTitle(), mb::kYesNo | mb::kIconQuestion);
          if (answer != mb::IDYES) {
            continue;
          }
        } else if (request.file_must_exist) {
          MessageBox(
              parent,
              QCoreApplication::translate("tunedeck::FileDialog", "%1\nファイルが見つかりません。")
                  .arg(name),
              dialog.windowTitle(), mb::kOk | mb::kIconExclamation);
          continue;
        }
      }
      return FileDialogResult{true, name, chosen_filter()};
    }
  }
};

QtModal& RealModal() {
  static QtModal real;
  return real;
}

// An empty pointer means the real dialogs are in force.
std::unique_ptr<ModalSeam>& InstalledModal() {
  static std::unique_ptr<ModalSeam> installed;
  return installed;
}

}  // namespace

// Do not keep the reference across a SetModal call: an installed seam then belongs to the returned
// pointer and dies with it.
ModalSeam& Modal() {
  std::unique_ptr<ModalSeam>& installed = InstalledModal();
  return installed ? *installed : RealModal();
}

std::unique_ptr<ModalSeam> SetModal(std::unique_ptr<ModalSeam> seam) {
  // The old seam is moved out, not destroyed, so the caller decides how long it lives.
  return std::exchange(InstalledModal(), std::move(seam));
}

}  // namespace tunedeck
