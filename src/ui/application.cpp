#include "ui/application.h"

#include <QLibraryInfo>
#include <QTranslator>

#include "ui/error_report.h"

namespace tunedeck {

namespace {

QString& TitleStore() {
  static QString title;
  return title;
}

}  // namespace

void SetApplicationTitle(const QString& title) {
  TitleStore() = title;
}

QString ApplicationTitle() {
  return TitleStore();
}

bool LoadQtTranslations(const QString& locale) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_") + locale,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tunedeck
