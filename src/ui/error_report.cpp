#include "ui/error_report.h"

#include <QApplication>
#include <QWidget>

#include "ui/application.h"
#include "ui/modal.h"

namespace tunedeck {

void ReportError(const QString& text) noexcept {
  try {
    Modal().MessageBox(QApplication::activeWindow(), text, ApplicationTitle(),
                       mb::kOk | mb::kIconHand);
  } catch (...) {
    // The report itself failed; there is nowhere left to tell.
  }
}

}  // namespace tunedeck
