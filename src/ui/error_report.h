#pragma once
// Handlers run inside Qt's event dispatch, which an exception must never cross. An error that a
// handler lets through goes to the default error report (a message box with the error's text)
// and the event loop goes on.
#include <QString>
#include <exception>
#include <utility>

namespace tunedeck {

// Shows `text` in an error box through the modal seam, captioned with the application's title.
void ReportError(const QString& text) noexcept;

// Runs `f`; whatever it throws ends in ReportError.
template <class F>
void RunGuarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
  } catch (...) {
    ReportError(QStringLiteral("Unknown error"));
  }
}

}  // namespace tunedeck
