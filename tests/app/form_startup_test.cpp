// Start-up, the settings file, the port selection and shutdown of the main window.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "app/title_form.h"
#include "core/ini/ini_file.h"
#include "support/pty_pair.h"
#include "ui/application.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

// A path no one can open, so a port that leads there fails to open on every machine.
constexpr const char* kNoDevice = "/nonexistent/tunedeck-tty";

// Replaces the whole file. A path that cannot be opened only sets the stream's error state, so the
// call stays silent and the folder must already exist.
void WriteBytes(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives an empty string for a file that cannot be opened, so comparing the result with a non-empty
// text also proves that the file is there.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own temporary folder, which serves as the program folder and holds the
// config folder beside the settings file. The windows live in the test bodies, so they are
// destroyed before TearDown puts the folder and the environment back.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    SetExecutableDir(folder_.path());
    // Never the real user's config folder, whatever a test does.
    config_home_ = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so whether
    // it was set has to be kept apart from its value.
    had_config_home_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // The folder is only named here, not created: one test expects start-up to make it, another
    // puts a plain file in its place.
    qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toLocal8Bit());
  }
  void TearDown() override {
    // folder_ deletes its directory when the fixture is destroyed, so the program folder must stop
    // pointing there first.
    SetExecutableDir(QString());
    if (had_config_home_) {
      qputenv("XDG_CONFIG_HOME", config_home_);
    } else {
      // Writing back an empty value would leave the variable defined, so one that was absent is
      // removed again.
      qunsetenv("XDG_CONFIG_HOME");
    }
  }

  std::string IniPath() const { return (folder_.path() + "/Tunedeck.ini").toStdString(); }
  bool IniExists() const { return std::filesystem::exists(IniPath()); }
  // Truncates, so a test that loops over cases starts each round from exactly this text and not
  // from what the last window stored.
  void WriteIni(const std::string& text) const {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  // A missing file and an empty one both read as "", so a test that expects an empty file has to
  // check IniExists() first.
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The next notice is closed with its box ticked or not, by OK or by its close box.
  void AnswerNotice(bool tick, bool by_close_box = false) {
    // The lambda runs later, while Start() is showing the notice, and so captures both flags by
    // value: the parameters are gone by then.
    modal->AnswerDialog([tick, by_close_box](QDialog& dialog) {
      // The cast to a reference throws std::bad_cast if some other dialog comes up in the notice's
      // place.
      auto& notice = dynamic_cast<TTitleForm&>(dialog);
      // The box is set before the dialog ends, because its state at that moment is the answer.
      notice.ShowSw->setChecked(tick);
      if (by_close_box) {
        notice.close();
      } else {
        notice.accept();
      }
    });
  }
  // Counts dialogs and leaves message boxes out. The count runs from the start of the test, so
  // tests with several starts compare it with the value before.
  int NoticesShown() const {
    int shown = 0;
    for (const ModalInteraction& i : modal->Interactions()) {
      shown += i.kind == ModalInteraction::Kind::Dialog ? 1 : 0;
    }
    return shown;
  }

  // Does the two steps of a real start: construct the window, then run FormCreate, which reads the
  // settings and may show the notice. An answer for the notice must therefore be queued before
  // this call. If FormCreate throws, the window is destroyed on the way out.
  std::unique_ptr<TForm1> Start(QStringList arguments = {}) {
    auto form = std::make_unique<TForm1>(std::move(arguments));
    form->FormCreate(form.get());
    return form;
  }

  std::string ConfigIniPath() const {
    return (folder_.path() + "/config/tunedeck/Tunedeck.ini").toStdString();
  }

  QTemporaryDir folder_;
  QByteArray config_home_;
  bool had_config_home_ = false;
  testing::ScopedScriptedModal modal;
};

TEST_F(StartupTest, FirstStartCreatesAnEmptyFileAndStoresTheNoticesAnswerOnClose) {
  for (const bool tick : {true, false}) {
    SCOPED_TRACE(tick ? "ticked" : "not ticked");
    // The close at the end of the previous round wrote the file, and the next round has to be a
    // first start again.
    std::filesystem::remove(IniPath());
    const int before = NoticesShown();
    AnswerNotice(tick);
    auto form = Start();
    EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
    EXPECT_EQ(NoticesShown(), before + 1);
    EXPECT_EQ(form->CommPort->ItemIndex(), 0);
    // The setting is the reverse of the tick: a ticked box makes FStartMsg false, which is stored
    // as StartMsg=0.
    EXPECT_EQ(form->FStartMsg, !tick);
    ASSERT_TRUE(IniExists());
    EXPECT_EQ(ReadIni(), "");

    EXPECT_TRUE(form->close());
    // CommPort=0 is the "OFF" entry, selected because an empty file names no port. The window
    // writes both keys at close, although start-up left the file empty.
    EXPECT_EQ(ReadIni(),
              std::string("[Corvn]\r\nCommPort=0\r\nStartMsg=") + (tick ? "0" : "1") + "\r\n\r\n");
  }
  // The last run left the notice on; a run before it turned it off: start once more.
  WriteIni("[Corvn]\r\nStartMsg=0\r\n");
  auto quiet = Start();
  EXPECT_FALSE(quiet->FStartMsg);
}

TEST_F(StartupTest, TheNoticeClosedByItsCloseBoxCountsLikeOk) {
  AnswerNotice(true, /*by_close_box=*/true);
  auto form = Start();
  EXPECT_EQ(NoticesShown(), 1);
  EXPECT_FALSE(form->FStartMsg);
  // The close writes the StartMsg=0 that the next start reads. Without it the second window would
  // find the file still empty and show the notice.
  form->close();
  auto next = Start();  // no notice answer queued: showing one would fail the test
  EXPECT_EQ(NoticesShown(), 1);
}

TEST_F(StartupTest, StartUpFillsTheListsInOrder) {
  WriteIni("[Corvn]\r\nStartMsg=0\r\n");
  auto form = Start();
  // 33 entries are the prompt plus the IDs 0 to 31, so ID n sits at index n + 1.
  ASSERT_EQ(form->IdNumber->count(), 33);
  EXPECT_EQ(form->IdNumber->itemText(0), QStringLiteral("what number"));
  EXPECT_EQ(form->IdNumber->itemText(1), QStringLiteral("0"));
  EXPECT_EQ(form->IdNumber->itemText(32), QStringLiteral("31"));
  EXPECT_EQ(form->IdNumber->ItemIndex(), 0);
  // 21 entries are "OFF" plus COM1 to COM20, so here the index is the port number itself and 0
  // means no port.
  ASSERT_EQ(form->CommPort->count(), 21);
  EXPECT_EQ(form->CommPort->itemText(0), QStringLiteral("OFF"));
  for (int n = 1; n <= 20; ++n) {
    EXPECT_EQ(form->CommPort->itemText(n), QStringLiteral("COM%1").arg(n));
  }
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Tunedeck for Orlix2.0 V1.2"));
  EXPECT_EQ(ApplicationTitle(), form->windowTitle());
  // Qt would append a display name to every window's caption, the notice's included.
  EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty() ||
              QGuiApplication::applicationDisplayName() == QGuiApplication::applicationName());
  EXPECT_EQ(form->STR1_E->Text(), QStringLiteral("60")) << "the factory values are loaded";
  EXPECT_FALSE(form->FScrollBusy);
}

struct CommPortCase {
  const char* name;
  const char* value;  // nullptr: no key
  // The selected entry after start-up, and also the number stored at close; -1 means that no entry
  // is selected.
  int index;
  const char* status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes. It has to stay in the namespace of its type.
void PrintTo(const CommPortCase& c, std::ostream* os) {
  *os << c.name;
}

class CommPortSettingTest : public StartupTest,
                            public ::testing::WithParamInterface<CommPortCase> {};

// COM3 leads to a path that cannot be opened, so a setting that selects entry 3 must end in "COM3
// NG" with the port closed. The close then stores the index in force, not the text that was read:
// "0x3" goes back as 3, and "21" as -1.
TEST_P(CommPortSettingTest, SelectsTheEntryOpensItAndStoresItBack) {
  const CommPortCase& c = GetParam();
  std::string text = "[Corvn]\r\n";
  if (c.value != nullptr) {
    text += std::string("CommPort=") + c.value + "\r\n";
  }
  text += std::string("StartMsg=0\r\n\r\n[Ports]\r\nCOM3=") + kNoDevice + "\r\n\r\n";
  WriteIni(text);

  auto form = Start();
  EXPECT_EQ(form->CommPort->ItemIndex(), c.index);
  EXPECT_EQ(form->StatusText(), QString::fromLatin1(c.status));
  EXPECT_FALSE(form->CommX1.IsOpen());

  form->close();
  const IniFile saved(IniPath());
  // The default 99 is no case's index, so a missing key cannot pass as a stored one. The next line
  // does the same with a default of true.
  EXPECT_EQ(saved.ReadInteger("Corvn", "CommPort", 99), c.index);
  EXPECT_FALSE(saved.ReadBool("Corvn", "StartMsg", true));
  EXPECT_EQ(saved.ReadString("Ports", "COM3", ""), kNoDevice) << "other sections survive";
}

// The list ends at index 20, so "21" is the first number past it and selects nothing, as "-5"
// does. Text that is no number falls back to 0, the same as a missing key.
INSTANTIATE_TEST_SUITE_P(Cases, CommPortSettingTest,
                         ::testing::Values(CommPortCase{"Three", "3", 3, "COM3 NG"},
                                           CommPortCase{"Hex", "0x3", 3, "COM3 NG"},
                                           CommPortCase{"PastTheList", "21", -1, "COM-1 NG"},
                                           CommPortCase{"Negative", "-5", -1, "COM-1 NG"},
                                           CommPortCase{"NotANumber", "abc", 0, "COM OFF"},
                                           CommPortCase{"Missing", nullptr, 0, "COM OFF"}),
                         [](const ::testing::TestParamInfo<CommPortCase>& info) {
                           return info.param.name;
                         });

TEST_F(StartupTest, StartMsgDecidesWhetherTheNoticeIsShown) {
  struct Case {
    const char* value;
    bool shown;
    const char* stored;  // after closing with the box unticked
  };
  // Any value but 0 shows the notice, including text that is no number and an empty value. What is
  // stored afterwards is normalised: "2" comes back as "1".
  const Case cases[] = {{"0", false, "0"}, {"2", true, "1"}, {"abc", true, "1"}, {"", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteIni(std::string("[Corvn]\r\nCommPort=0\r\nStartMsg=") + c.value + "\r\n");
    const int before = NoticesShown();
    // An answer is queued only where a notice is due; one left over from a silent round would be
    // waiting for a later round's notice.
    if (c.shown) {
      AnswerNotice(false);
    }
    auto form = Start();
    EXPECT_EQ(NoticesShown() - before, c.shown ? 1 : 0);
    form->close();
    // Read as a string to see the exact character stored, since a boolean read could not tell "1"
    // from a "2" left in place. "?" would show that the key is missing.
    EXPECT_EQ(IniFile(IniPath()).ReadString("Corvn", "StartMsg", "?"), c.stored);
  }
}

TEST_F(StartupTest, AProgramFolderThatCannotBeWrittenKeepsTheSettingsInTheConfigFolder) {
  // A folder that does not exist cannot be written by anyone, root included.
  const QString missing = folder_.path() + "/missing";
  // Replaces the program folder chosen in SetUp; the window must look for its settings only after
  // this.
  SetExecutableDir(missing);
  AnswerNotice(true);
  auto first = Start();
  ASSERT_TRUE(std::filesystem::exists(ConfigIniPath())) << "made with its folder at start-up";
  EXPECT_TRUE(first->close());
  EXPECT_EQ(ReadBytes(ConfigIniPath()), "[Corvn]\r\nCommPort=0\r\nStartMsg=0\r\n\r\n");

  auto second = Start();  // no notice answer queued: showing one would fail the test
  EXPECT_FALSE(second->FStartMsg);
  EXPECT_TRUE(second->close());
  EXPECT_EQ(NoticesShown(), 1);
  // The fallback must not create the missing program folder either, or the next start would find a
  // different place to write to.
  EXPECT_FALSE(std::filesystem::exists(missing.toStdString()));
}

TEST_F(StartupTest, NoPlaceThatCanBeWrittenSavesNothingAndSaysNothing) {
  // A plain file where the config folder should be: neither place can be written.
  WriteBytes(folder_.path().toStdString() + "/config", "x");
  const QString missing = folder_.path() + "/missing";
  SetExecutableDir(missing);
  // Two runs show that nothing was remembered: the tick of the first would silence the second if
  // it had been saved anywhere.
  for (int run = 0; run < 2; ++run) {
    AnswerNotice(true);
    auto form = Start();
    EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(std::filesystem::exists(missing.toStdString())) << "run " << run;
  }
  EXPECT_EQ(ReadBytes(folder_.path().toStdString() + "/config"), "x");
  EXPECT_EQ(NoticesShown(), 2) << "the notice comes back at every start";
  // Both recorded interactions are the two notices counted above, which leaves no room for a
  // message box.
  EXPECT_EQ(modal->Interactions().size(), 2u) << "no error was shown";
}

TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsReportedAndTheWindowStillCloses) {
  std::filesystem::create_directory(IniPath());  // a folder where the file should be
  // Built here and not by Start(): FormCreate throws, and Start() would destroy the window before
  // its close could be tried.
  TForm1 form;
  EXPECT_THROW(form.FormCreate(&form), IniFileError);
  // Queued only now because the message box belongs to the close, where saving fails on the same
  // folder.
  modal->AnswerMessageBox(mb::IDOK);
  EXPECT_TRUE(form.close());
  ASSERT_EQ(modal->Interactions().size(), 1u);
  EXPECT_EQ(modal->Interactions()[0].kind, ModalInteraction::Kind::MessageBox);
  EXPECT_EQ(modal->Interactions()[0].message_box.flags, mb::kOk | mb::kIconHand);
}

TEST_F(StartupTest, TheVersionSwitchIsTheFirstArgumentInAnyCase) {
  struct Case {
    QStringList arguments;
    const char* status;
  };
  // Only the whole first argument counts, in either case of the letter. A "-v" in second place, a
  // longer word and a full-width letter all leave the status without its suffix.
  const Case cases[] = {{{"-v"}, "COM OFF      090520"},
                        {{"-V"}, "COM OFF      090520"},
                        {{"-v", "x"}, "COM OFF      090520"},
                        {{"x", "-v"}, "COM OFF"},
                        {{"-vx"}, "COM OFF"},
                        {{}, "COM OFF"},
                        {{"-ｖ"}, "COM OFF"}};
  WriteIni("[Corvn]\r\nCommPort=0\r\nStartMsg=0\r\n");
  for (const Case& c : cases) {
    auto form = Start(c.arguments);
    EXPECT_EQ(form->StatusText(), QString::fromUtf8(c.status))
        << c.arguments.join(' ').toStdString();
  }
}

TEST_F(StartupTest, ThePortListClosesAndReopensThePortNamedInPorts) {
  // Declared before the window so that it is destroyed after it, and the port never outlives its
  // terminal.
  testing::PtyPair pty;
  WriteIni("[Corvn]\r\nCommPort=3\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM3=" + pty.Path() +
           "\r\nCOM5=" + kNoDevice + "\r\n\r\n");
  auto form = Start({"-v"});
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM3 OK      090520"));
  EXPECT_TRUE(form->CommX1.IsOpen());
  EXPECT_EQ(form->CommX1.PortNo(), 3);
  EXPECT_EQ(form->CommPort->itemText(3), QStringLiteral("COM3")) << "entries keep their texts";
  // The list shows only "COM3"; the device path behind the entry is kept as its tooltip.
  EXPECT_EQ(form->CommPort->itemData(3, Qt::ToolTipRole).toString(),
            QString::fromStdString(pty.Path()));
  EXPECT_EQ(form->CommPort->itemData(5, Qt::ToolTipRole).toString(), QString(kNoDevice));

  // "OFF" closes the port; every port selection unticks FREE.
  form->Free->SetChecked(true);
  form->CommPort->UserCloseUp(0);
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
  EXPECT_FALSE(form->CommX1.IsOpen());
  EXPECT_FALSE(form->Free->Checked());

  // A different text is put in the status bar first, so "COM3 OK" below must come from the new
  // opening. It also shows that the version suffix appears at start-up only.
  form->SetStatusText(QStringLiteral("READ OK"));
  form->CommPort->UserCloseUp(3);
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM3 OK"));
  EXPECT_TRUE(form->CommX1.IsOpen());

  // A port that fails leaves it closed and says so.
  form->CommPort->UserCloseUp(5);
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM5 NG"));
  EXPECT_FALSE(form->CommX1.IsOpen());

  // The entry changed with the keyboard while the list is closed is not applied, but stored.
  form->CommPort->SetItemIndex(3);
  // Sets the index without a close-up, so no port is opened. COM5's failure left the port closed,
  // and it stays so although entry 3 is stored at close.
  form->close();
  EXPECT_FALSE(form->CommX1.IsOpen());
  const IniFile saved(IniPath());
  EXPECT_EQ(saved.ReadInteger("Corvn", "CommPort", 0), 3);
  EXPECT_EQ(saved.ReadString("Ports", "COM3", ""), pty.Path());
  EXPECT_EQ(saved.ReadString("Ports", "COM5", ""), kNoDevice);
}

TEST_F(StartupTest, ExitAndTheCloseBoxEachRunTheShutdownOnce) {
  WriteIni("[Corvn]\r\nCommPort=0\r\nStartMsg=0\r\n");
  auto form = Start();
  form->show();
  // Ticked as a probe: the shutdown unticks it, so its state after the click tells whether the
  // shutdown ran.
  form->Free->SetChecked(true);
  form->CommPort->SetItemIndex(7);
  form->EXIT_BTN->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_EQ(IniFile(IniPath()).ReadInteger("Corvn", "CommPort", 0), 7);

  // A second close of the closed window does not run the shutdown again.
  std::filesystem::remove(IniPath());
  EXPECT_TRUE(form->close());
  // The shutdown writes the settings file, so the file removed above would be back if the second
  // close had run it.
  EXPECT_FALSE(IniExists());

  // Opened again, the close box runs it once more.
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(IniExists());
}

// Root writes into any folder whatever its mode, so a read-only program folder is tried by this
// test program started again as an unprivileged user (nobody, when run as root), running only
// the child test below with the folders named in its environment.
constexpr const char* kChildExeDir = "TUNEDECK_TEST_READ_ONLY_EXE_DIR";
// Must match the suite and test name below letter for letter; otherwise the filter selects no test
// in the child.
constexpr const char* kChildTest =
    "ReadOnlyProgramFolderTest.DISABLED_ChildStartsTicksTheNoticeAndCloses";

// The DISABLED_ prefix keeps this out of ordinary runs. When disabled tests are run by hand, the
// variable is not set and the test skips itself. Its result reaches the parent only as the exit
// status of the process.
TEST(ReadOnlyProgramFolderTest, DISABLED_ChildStartsTicksTheNoticeAndCloses) {
  const char* exe_dir = std::getenv(kChildExeDir);
  if (exe_dir == nullptr) {
    GTEST_SKIP() << "started by AnUnprivilegedUserKeepsTheSettingsInTheConfigFolder";
  }
  testing::ScopedScriptedModal modal;
  SetExecutableDir(QString::fromLocal8Bit(exe_dir));
  modal->AnswerDialog([](QDialog& dialog) {
    auto& notice = dynamic_cast<TTitleForm&>(dialog);
    notice.ShowSw->setChecked(true);
    notice.accept();
  });
  TForm1 form;
  form.FormCreate(&form);
  EXPECT_TRUE(form.close());
  SetExecutableDir(QString());
}

TEST(ReadOnlyProgramFolderTest, AnUnprivilegedUserKeepsTheSettingsInTheConfigFolder) {
  namespace fs = std::filesystem;
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const fs::path root = base.path().toStdString();
  const fs::path exe_dir = root / "bin";
  const fs::path config = root / "config";
  fs::create_directory(exe_dir);
  fs::create_directory(config);
  const fs::perms read_and_enter = fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
  // QTemporaryDir makes a folder that only its owner may enter, so the child's user needs read and
  // enter rights here. The owner keeps write access so that the contents can be deleted at the
  // end.
  fs::permissions(root, read_and_enter | fs::perms::owner_write);
  fs::permissions(exe_dir, read_and_enter);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The child must be able to write its config folder once it has given up root. The program
    // folder stays read-only for it.
    ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: after setuid the process may no longer change its groups, so the extra
    // groups go first, then the group ID, and the user ID last.
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(120);
    }
    ::setenv(kChildExeDir, exe_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    const std::string filter = std::string("--gtest_filter=") + kChildTest;
    ::execl("/proc/self/exe", "form_startup_test", filter.c_str(),
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can poll every 20
  // ms and give up at the deadline instead of hanging the test run.
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still 0 means the deadline passed. The child is killed and then waited for, so that no zombie
  // process stays behind.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not end within 60 s";
  }
  // A child ended by a signal has no exit status, so this is checked before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's test failed (120/121: could not start)";
  EXPECT_EQ(ReadBytes((config / "tunedeck/Tunedeck.ini").string()),
            "[Corvn]\r\nCommPort=0\r\nStartMsg=0\r\n\r\n");
  EXPECT_FALSE(fs::exists(exe_dir / "Tunedeck.ini"));
}

}  // namespace
}  // namespace tunedeck
