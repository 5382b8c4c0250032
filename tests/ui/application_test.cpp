// The application object: an exception escaping an event's handling is reported and the loop
// goes on.
// Own test executable: the test makes the application object itself, which the one QApplication
// that the other widget tests share would collide with.
#include "ui/application.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "scripted_modal_scope.h"

namespace tunedeck {
namespace {

class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      throw std::runtime_error("boom");
    }
    return QObject::event(e);
  }
};

TEST(ApplicationTest, AnEventThatThrowsGoesToTheErrorReportAndTheLoopGoesOn) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "application_test";
  char* argv[] = {name, nullptr};
  TApplication app(argc, argv);
  testing::ScopedScriptedModal modal;
  modal->AnswerMessageBox(mb::IDOK);

  Thrower thrower;
  bool reached_after = false;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTimer::singleShot(0, &app, [&] {
    reached_after = true;
    app.quit();
  });
  app.exec();
  EXPECT_TRUE(reached_after);
  ASSERT_EQ(modal->Interactions().size(), 1u);
  EXPECT_EQ(modal->Interactions()[0].message_box.text, QStringLiteral("boom"));
}

}  // namespace
}  // namespace tunedeck
