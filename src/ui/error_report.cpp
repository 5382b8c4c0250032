#include "ui/error_report.h"

#include <QApplication>
#include <QWidget>

#include "ui/modal.h"

namespace tunedeck {

void ReportError(const QString& text) noexcept {
  try {
    Modal().MessageBox(QApplication::activeWindow(), text,
                       QGuiApplication::applicationDisplayName(), mb::kOk | mb::kIconHand);
  } catch (...) {
    // The report itself failed; there is nowhere left to tell.
  }
}

}  // namespace tunedeck
