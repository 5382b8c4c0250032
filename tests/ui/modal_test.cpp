// The real modal seam, driven from inside its own modal loops.
#include "ui/modal.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>

#include "ui/qt_app.h"

namespace tunedeck {
namespace {

// Each time a modal window is shown, the next step runs on it from within its modal loop.
// A modal window with no step left fails the test and is closed, so nothing ever hangs.
class ModalDriver : public QObject {
 public:
  // Installed on the application object, so it sees the windows that the modal code creates for
  // itself. The application must exist by now, and the driver must be alive before the modal call,
  // which does not return until its window closes.
  ModalDriver() { qApp->installEventFilter(this); }
  // Steps left over mean that an expected window never came, so a test fails for too few windows
  // as well as for too many.
  ~ModalDriver() override {
    qApp->removeEventFilter(this);
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " modal window(s) expected but not shown";
  }

  // Queues a step for a window of type W; steps run in the order they were added. A window of
  // another type uses the step up and fails the test, without the step being run on it.
  template <typename W>
  void Then(std::function<void(W&)> step) {
    steps_.push_back([step = std::move(step)](QWidget& shown) {
      if (W* w = qobject_cast<W*>(&shown)) {
        step(*w);
      } else {
        ADD_FAILURE() << "expected a " << W::staticMetaObject.className() << ", shown a "
                      << shown.metaObject()->className();
      }
    });
  }

 protected:
  // The filter runs before the window has handled its own Show event, so the step is put off with
  // a zero timer and runs once the modal loop is turning. The QPointer covers a window destroyed
  // in the meantime. Returning false lets the event go on to the window.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (widget->isWindow() && widget->isModal()) {
        QTimer::singleShot(0, this, [this, shown = QPointer<QWidget>(widget)] { Run(shown); });
      }
    }
    return false;
  }

 private:
  void Run(const QPointer<QWidget>& shown) {
    // A window that has gone or is hidden again by now uses up no step.
    if (!shown || !shown->isVisible()) {
      return;
    }
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected modal " << shown->metaObject()->className() << " \""
                    << shown->windowTitle().toStdString() << "\"";
    } else {
      // The step is taken off the queue before it runs, because it may open another modal window
      // itself. Run is then entered again from inside the step and must find the next step at the
      // front.
      auto step = std::move(steps_.front());
      steps_.pop_front();
      step(*shown);
    }
    // The step may have closed or even destroyed the window, so the pointer is tested again.
    if (shown && shown->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(shown.data())) {
        // Looks once more after pending events have run, to give the dialog time to close. The
        // dialog is the timer's context, so nothing fires if it is destroyed first. A dialog with
        // another modal window on top of it is left alone, since it is waiting for that one.
        QTimer::singleShot(0, dialog, [dialog] {
          if (dialog->isVisible() && QApplication::activeModalWidget() == dialog) {
            ADD_FAILURE() << "a step left " << dialog->metaObject()->className() << " open";
            dialog->done(QDialog::Rejected);
          }
        });
      }
    }
  }

  std::deque<std::function<void(QWidget&)>> steps_;
};

// Delivered directly to the widget, so it has been handled when this returns.
void Press(QWidget& widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

// ---------------------------------------------------------------------------------------------
// Message boxes

struct BoxCase {
  // What goes into MessageBox, then what the box must show. The first button listed must also be
  // the default one.
  unsigned flags;
  std::vector<std::pair<QMessageBox::StandardButton, int>> buttons;  // in order, with their ID
  QMessageBox::Icon icon;
};

TEST(RealModalTest, MessageBoxButtonsIconsAndResults) {
  using B = QMessageBox;
  const BoxCase cases[] = {
      {mb::kOk | mb::kIconHand, {{B::Ok, mb::IDOK}}, B::Critical},
      {mb::kOkCancel | mb::kIconQuestion,
       {{B::Ok, mb::IDOK}, {B::Cancel, mb::IDCANCEL}},
       B::Question},
      {mb::kAbortRetryIgnore | mb::kIconExclamation,
       {{B::Abort, mb::IDABORT}, {B::Retry, mb::IDRETRY}, {B::Ignore, mb::IDIGNORE}},
       B::Warning},
      {mb::kYesNoCancel | mb::kIconInformation,
       {{B::Yes, mb::IDYES}, {B::No, mb::IDNO}, {B::Cancel, mb::IDCANCEL}},
       B::Information},
      {mb::kYesNo, {{B::Yes, mb::IDYES}, {B::No, mb::IDNO}}, B::NoIcon},
      {mb::kRetryCancel | mb::kIconHand,
       {{B::Retry, mb::IDRETRY}, {B::Cancel, mb::IDCANCEL}},
       B::Critical},
  };
  // Opens a new box for each button of each row, 13 in all, since a box gives one result. A driver
  // made inside the loop has its leftover steps checked after each box.
  for (const BoxCase& c : cases) {
    for (const auto& [button, id] : c.buttons) {
      SCOPED_TRACE(::testing::Message()
                   << "flags 0x" << std::hex << c.flags << " button " << std::dec << id);
      ModalDriver driver;
      // The binding is copied under its own name because C++17 lambdas cannot capture structured
      // bindings. Holding c by reference is fine: the step runs while MessageBox below is still
      // waiting.
      driver.Then<QMessageBox>([&c, button = button](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Caption");
        // The text looks like markup on purpose. It must appear as written, so the format has to
        // be plain text and not Qt's automatic choice.
        EXPECT_EQ(box.text(), "<b>1 < 2</b>");
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.icon(), c.icon);
        QMessageBox::StandardButtons expected;
        for (const auto& b : c.buttons) {
          expected |= b.first;
        }
        EXPECT_EQ(box.standardButtons(), expected);
        EXPECT_EQ(box.defaultButton(), box.button(c.buttons.front().first));
        box.button(button)->click();
      });
      // Blocks until the step has clicked, then returns the ID that belongs to that button.
      EXPECT_EQ(Modal().MessageBox(nullptr, "<b>1 < 2</b>", "Caption", c.flags), id);
    }
  }
}

TEST(RealModalTest, HelpButtonDoesNotCloseTheBox) {
  ModalDriver driver;
  driver.Then<QMessageBox>([](QMessageBox& box) {
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Help);
    box.button(QMessageBox::Help)->click();
  });
  // Runs when the box is shown a second time, so the test passes only if Help brings it back and
  // OK then ends it.
  driver.Then<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
  EXPECT_EQ(Modal().MessageBox(nullptr, "text", "", mb::kHelp), mb::IDOK);
}

// A box with Cancel gives IDCANCEL, and one with OK alone gives IDOK.
TEST(RealModalTest, EscapeGivesCancelOrTheOnlyButton) {
  const std::pair<unsigned, int> cases[] = {
      {mb::kOk, mb::IDOK}, {mb::kOkCancel, mb::IDCANCEL}, {mb::kYesNoCancel, mb::IDCANCEL}};
  for (const auto& [flags, id] : cases) {
    SCOPED_TRACE(flags);
    ModalDriver driver;
    driver.Then<QMessageBox>([](QMessageBox& box) { Press(box, Qt::Key_Escape); });
    EXPECT_EQ(Modal().MessageBox(nullptr, "text", "", flags), id);
  }
}

TEST(RealModalTest, ExecDialogReturnsTheDialogResult) {
  QDialog dialog;
  ModalDriver driver;
  // 5 is neither Accepted nor Rejected, so the result must be handed through unchanged and not
  // reduced to yes or no.
  driver.Then<QDialog>([](QDialog& d) { d.done(5); });
  EXPECT_EQ(Modal().ExecDialog(dialog), 5);
}

// ---------------------------------------------------------------------------------------------
// File dialogs

class RealFileDialogTest : public ::testing::Test {
 protected:
  // Uses two folders: files are chosen in dir_ while the process stands in elsewhere_. A dialog
  // that changes the current folder to the one it browses is then noticed in TearDown.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(elsewhere_.isValid());
    old_cwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere_.path()));
  }
  void TearDown() override {
    EXPECT_EQ(QDir::currentPath(), elsewhere_.path()) << "the dialog moved the current folder";
    // Leaves the temporary folder before the members are destroyed and QTemporaryDir deletes it.
    QDir::setCurrent(old_cwd_);
  }
  // The filter string holds pairs of label and pattern split by bars, here two filters. Their
  // index counts from 1.
  FileDialogRequest Request(FileDialogRequest::Kind kind, int filter_index = 1) const {
    FileDialogRequest r;
    r.kind = kind;
    r.filter = "*.VXP|*.VXP|*.*|*.*";
    r.filter_index = filter_index;
    return r;
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Types `name` into the dialog (after choosing filter `filter_index`) and presses its button.
  static std::function<void(QFileDialog&)> Choose(const QString& name, int filter_index) {
    // Captures by value, since the step runs after Choose has returned.
    return [name, filter_index](QFileDialog& d) {
      // Turns the index counted from 1 into a list position: filter 1 is entry 0.
      d.selectNameFilter(d.nameFilters().value(filter_index - 1));
      d.selectFile(name);
      static_cast<QDialog&>(d).accept();  // public there, virtual here
    };
  }

  QTemporaryDir dir_;
  QTemporaryDir elsewhere_;
  QString old_cwd_;
};

// The request starts on filter 2 and the step switches to filter 1, so the 1 in the result must
// come from the dialog and not from the request.
TEST_F(RealFileDialogTest, FiltersAndFilterIndexInAndOut) {
  ModalDriver driver;
  driver.Then<QFileDialog>([this](QFileDialog& d) {
    EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
    // Each pair becomes one Qt filter, the label followed by its pattern in brackets.
    EXPECT_EQ(d.nameFilters(), (QStringList{"*.VXP (*.VXP)", "*.* (*.*)"}));
    EXPECT_EQ(d.selectedNameFilter(), "*.* (*.*)");  // filter 2 came in
    // Choose makes the step and the second pair of brackets runs it at once on this dialog.
    Choose(Path("new.VXP"), 1)(d);
  });
  const FileDialogResult r = Modal().FileDialog(nullptr, Request(FileDialogRequest::Kind::Save, 2));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.file_name, Path("new.VXP"));
  EXPECT_EQ(r.filter_index, 1);
  // A save dialog hands back a name and leaves creating the file to the caller.
  EXPECT_FALSE(QFile::exists(Path("new.VXP")));

  driver.Then<QFileDialog>([](QFileDialog& d) { d.reject(); });
  const FileDialogResult cancelled =
      Modal().FileDialog(nullptr, Request(FileDialogRequest::Kind::Open, 1));
  EXPECT_FALSE(cancelled.accepted);
  EXPECT_EQ(cancelled.filter_index, 1);
}

TEST_F(RealFileDialogTest, SaveAsksBeforeOverwriting) {
  QFile existing(Path("old.VXP"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();

  ModalDriver driver;
  // This one step spans both questions. Each accept opens a message box inside the call, and the
  // box steps queued below run while this step is still waiting. After "no" the first accept
  // returns with the dialog still open, so the name can be chosen again.
  driver.Then<QFileDialog>([this](QFileDialog& d) {
    Choose(Path("old.VXP"), 1)(d);  // answered "no" below
    EXPECT_TRUE(d.isVisible());
    Choose(Path("old.VXP"), 1)(d);  // answered "yes"
  });
  driver.Then<QMessageBox>([](QMessageBox& box) {
    EXPECT_TRUE(box.text().contains("old.VXP"));
    box.button(QMessageBox::No)->click();
  });
  driver.Then<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
  const FileDialogResult r = Modal().FileDialog(nullptr, Request(FileDialogRequest::Kind::Save));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.file_name, Path("old.VXP"));
}

// The dialog is shown again after "no", which is why it needs a second step of its own. After
// "yes" the name is accepted although no such file exists, so a caller must be ready for a missing
// file.
TEST_F(RealFileDialogTest, OpenOffersToCreateAMissingNameAndCreatesNothing) {
  ModalDriver driver;
  driver.Then<QFileDialog>(Choose(Path("none.VXP"), 1));
  driver.Then<QMessageBox>([this](QMessageBox& box) {
    EXPECT_TRUE(box.text().contains(Path("none.VXP")));
    EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::No)->click();
  });
  driver.Then<QFileDialog>(Choose(Path("none.VXP"), 1));  // "no" keeps the dialog open
  driver.Then<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
  const FileDialogResult r = Modal().FileDialog(nullptr, Request(FileDialogRequest::Kind::Open));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.file_name, Path("none.VXP"));
  EXPECT_FALSE(QFile::exists(Path("none.VXP")));
}

// A missing folder is refused for both kinds with a plain message that offers no way to go on. The
// dialog then comes back, and the last step cancels it.
TEST_F(RealFileDialogTest, PathMustExist) {
  for (const auto kind : {FileDialogRequest::Kind::Open, FileDialogRequest::Kind::Save}) {
    ModalDriver driver;
    driver.Then<QFileDialog>(Choose(Path("no/such/x.VXP"), 1));
    driver.Then<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    driver.Then<QFileDialog>([](QFileDialog& d) { d.reject(); });
    EXPECT_FALSE(Modal().FileDialog(nullptr, Request(kind)).accepted);
  }
}

}  // namespace
}  // namespace tunedeck
