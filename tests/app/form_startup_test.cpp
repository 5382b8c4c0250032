// Start-up, the settings file, the port selection and shutdown of the main window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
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

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    SetExecutableDir(folder_.path());
  }
  void TearDown() override { SetExecutableDir(QString()); }

  std::string IniPath() const { return (folder_.path() + "/Tunedeck.ini").toStdString(); }
  bool IniExists() const { return std::filesystem::exists(IniPath()); }
  void WriteIni(const std::string& text) const {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The next notice is closed with its box ticked or not, by OK or by its close box.
  void AnswerNotice(bool tick, bool by_close_box = false) {
    modal->AnswerDialog([tick, by_close_box](QDialog& dialog) {
      auto& notice = dynamic_cast<TTitleForm&>(dialog);
      notice.ShowSw->setChecked(tick);
      if (by_close_box) {
        notice.close();
      } else {
        notice.accept();
      }
    });
  }
  int NoticesShown() const {
    int shown = 0;
    for (const ModalInteraction& i : modal->Interactions()) {
      shown += i.kind == ModalInteraction::Kind::Dialog ? 1 : 0;
    }
    return shown;
  }

  std::unique_ptr<TForm1> Start(QStringList arguments = {}) {
    auto form = std::make_unique<TForm1>(std::move(arguments));
    form->FormCreate(form.get());
    return form;
  }

  QTemporaryDir folder_;
  testing::ScopedScriptedModal modal;
};

TEST_F(StartupTest, FirstStartCreatesAnEmptyFileAndStoresTheNoticesAnswerOnClose) {
  for (const bool tick : {true, false}) {
    SCOPED_TRACE(tick ? "ticked" : "not ticked");
    std::filesystem::remove(IniPath());
    const int before = NoticesShown();
    AnswerNotice(tick);
    auto form = Start();
    EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
    EXPECT_EQ(NoticesShown(), before + 1);
    EXPECT_EQ(form->CommPort->ItemIndex(), 0);
    EXPECT_EQ(form->FStartMsg, !tick);
    ASSERT_TRUE(IniExists());
    EXPECT_EQ(ReadIni(), "");

    EXPECT_TRUE(form->close());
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
  form->close();
  auto next = Start();  // no notice answer queued: showing one would fail the test
  EXPECT_EQ(NoticesShown(), 1);
}

TEST_F(StartupTest, StartUpFillsTheListsInOrder) {
  WriteIni("[Corvn]\r\nStartMsg=0\r\n");
  auto form = Start();
  ASSERT_EQ(form->IdNumber->count(), 33);
  EXPECT_EQ(form->IdNumber->itemText(0), QStringLiteral("what number"));
  EXPECT_EQ(form->IdNumber->itemText(1), QStringLiteral("0"));
  EXPECT_EQ(form->IdNumber->itemText(32), QStringLiteral("31"));
  EXPECT_EQ(form->IdNumber->ItemIndex(), 0);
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
  int index;
  const char* status;
};

void PrintTo(const CommPortCase& c, std::ostream* os) {
  *os << c.name;
}

class CommPortSettingTest : public StartupTest,
                            public ::testing::WithParamInterface<CommPortCase> {};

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
  EXPECT_EQ(saved.ReadInteger("Corvn", "CommPort", 99), c.index);
  EXPECT_FALSE(saved.ReadBool("Corvn", "StartMsg", true));
  EXPECT_EQ(saved.ReadString("Ports", "COM3", ""), kNoDevice) << "other sections survive";
}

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
  const Case cases[] = {{"0", false, "0"}, {"2", true, "1"}, {"abc", true, "1"}, {"", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteIni(std::string("[Corvn]\r\nCommPort=0\r\nStartMsg=") + c.value + "\r\n");
    const int before = NoticesShown();
    if (c.shown) {
      AnswerNotice(false);
    }
    auto form = Start();
    EXPECT_EQ(NoticesShown() - before, c.shown ? 1 : 0);
    form->close();
    EXPECT_EQ(IniFile(IniPath()).ReadString("Corvn", "StartMsg", "?"), c.stored);
  }
}

TEST_F(StartupTest, AFolderThatCannotBeWrittenSavesNothingAndSaysNothing) {
  // A folder that does not exist cannot be written by anyone, root included.
  const QString missing = folder_.path() + "/missing";
  SetExecutableDir(missing);
  for (int run = 0; run < 2; ++run) {
    AnswerNotice(true);
    auto form = Start();
    EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(std::filesystem::exists(missing.toStdString())) << "run " << run;
  }
  EXPECT_EQ(NoticesShown(), 2) << "the notice comes back at every start";
  EXPECT_EQ(modal->Interactions().size(), 2u) << "no error was shown";
}

TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsReportedAndTheWindowStillCloses) {
  std::filesystem::create_directory(IniPath());  // a folder where the file should be
  TForm1 form;
  EXPECT_THROW(form.FormCreate(&form), IniFileError);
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
  testing::PtyPair pty;
  WriteIni("[Corvn]\r\nCommPort=3\r\nStartMsg=0\r\n\r\n[Ports]\r\nCOM3=" + pty.Path() +
           "\r\nCOM5=" + kNoDevice + "\r\n\r\n");
  auto form = Start({"-v"});
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM3 OK      090520"));
  EXPECT_TRUE(form->CommX1.IsOpen());
  EXPECT_EQ(form->CommX1.PortNo(), 3);
  EXPECT_EQ(form->CommPort->itemText(3), QStringLiteral("COM3")) << "entries keep their texts";
  EXPECT_EQ(form->CommPort->itemData(3, Qt::ToolTipRole).toString(),
            QString::fromStdString(pty.Path()));
  EXPECT_EQ(form->CommPort->itemData(5, Qt::ToolTipRole).toString(), QString(kNoDevice));

  // "OFF" closes the port; every port selection unticks FREE.
  form->Free->SetChecked(true);
  form->CommPort->UserCloseUp(0);
  EXPECT_EQ(form->StatusText(), QStringLiteral("COM OFF"));
  EXPECT_FALSE(form->CommX1.IsOpen());
  EXPECT_FALSE(form->Free->Checked());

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
  form->Free->SetChecked(true);
  form->CommPort->SetItemIndex(7);
  form->EXIT_BTN->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_EQ(IniFile(IniPath()).ReadInteger("Corvn", "CommPort", 0), 7);

  // A second close of the closed window does not run the shutdown again.
  std::filesystem::remove(IniPath());
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(IniExists());

  // Opened again, the close box runs it once more.
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(IniExists());
}

}  // namespace
}  // namespace tunedeck
