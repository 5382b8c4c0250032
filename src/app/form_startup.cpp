// Start-up, the settings file, the port selection and shutdown.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/finding_hints.h"
#include "app/form.h"
#include "app/language_setting.h"
#include "app/title_form.h"
#include "core/doctor/diagnosis.h"
#include "core/ini/ini_file.h"
#include "core/ini/settings_location.h"
#include "core/serial/port_names.h"
#include "ui/application.h"
#include "ui/error_report.h"
#include "ui/language.h"
#include "ui/message_pump.h"

namespace tunedeck {

namespace {

constexpr std::string_view kSettingsSection = "Corvn";
constexpr std::string_view kCommPortKey = "CommPort";
constexpr std::string_view kStartMsgKey = "StartMsg";
constexpr std::string_view kLangKey = "Lang";
constexpr std::string_view kPortsSection = "Ports";
constexpr int kPortCount = 20;

QString& ExecutableDirOverride() {
  static QString dir;
  return dir;
}

std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString WithTrailingSeparator(QString dir) {
  if (!dir.endsWith(QLatin1Char('/'))) {
    dir += QLatin1Char('/');
  }
  return dir;
}

// Only the ASCII letters are lowered, as the command-line switch is compared.
QString AsciiLower(QString text) {
  for (QChar& c : text) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
      c = QChar(c.unicode() + ('a' - 'A'));
    }
  }
  return text;
}

}  // namespace

QString ExecutableDir() {
  const QString& dir = ExecutableDirOverride();
  return WithTrailingSeparator(dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir);
}

void SetExecutableDir(const QString& dir) {
  ExecutableDirOverride() = dir;
}

QString SettingsFilePath() {
  return QFile::decodeName(SettingsFileLocation(LocalPath(ExecutableDir())).c_str());
}

QString SettingsLanguage() {
  try {
    const IniFile ini(LocalPath(SettingsFilePath()));
    return QString::fromStdString(ini.ReadString(kSettingsSection, kLangKey, ""));
  } catch (const IniFileError&) {
    return QString();  // the start-up reports an unreadable file; the locale decides here
  }
}

namespace {

// The "Ports" entry for `key` ("COM3"), or none.
std::optional<std::string> PortSetting(const IniFile& ini, const std::string& key) {
  std::string path = ini.ReadString(kPortsSection, key, "");
  if (path.empty()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

PortResolver TForm1::SettingsPortResolver() const {
  // The settings file is read afresh at each open, so an edited "Ports" applies at once.
  return MakePortResolver([](const std::string& key) -> std::optional<std::string> {
    try {
      return PortSetting(IniFile(LocalPath(SettingsFilePath())), key);
    } catch (const IniFileError&) {
      return std::nullopt;
    }
  });
}

void TForm1::RefreshPortHints() {
  // One look at the settings and at the devices for the whole list.
  std::optional<IniFile> ini;
  try {
    ini.emplace(LocalPath(SettingsFilePath()));
  } catch (const IniFileError&) {
  }
  const PortSettingLookup lookup = [&ini](const std::string& key) -> std::optional<std::string> {
    return ini ? PortSetting(*ini, key) : std::nullopt;
  };
  const std::vector<std::string> devices = EnumerateSerialDevices();
  const auto enumerate = [&devices] { return devices; };
  for (int port = 1; port < CommPort->count(); ++port) {
    const std::optional<std::string> path = ResolvePortName(port, lookup, enumerate);
    CommPort->setItemData(port, path ? QString::fromStdString(*path) : QString(), Qt::ToolTipRole);
  }
}

void TForm1::FormCreate(QObject* /*sender*/) {
  // A command held behind an operation runs from the operation's end, outside any event
  // handler: its errors go to the default error report like everyone else's.
  Bus.SetErrorHandler(
      [](std::exception_ptr error) { RunGuarded([&] { std::rethrow_exception(error); }); });
  // The window repaints and takes input between held commands.
  Bus.SetBetweenHeld([] { ProcessMessages(); });
  const QString title = QString::fromUtf8(kAppTitle);
  SetApplicationTitle(title);
  setWindowTitle(title);
  // Qt paints every widget through a back buffer already; nothing to switch on.
  LoadDefaults();
  FScrollBusy = false;

  IdNumber->clear();
  // Entry 0 asks for the ID to be detected; in English it reads as the question it is.
  IdNumber->addItem(tr("what number"));
  for (int id = 0; id <= 31; ++id) {
    IdNumber->addItem(QString::number(id));
  }
  IdNumber->SetItemIndex(0);

  CommPort->clear();
  CommPort->addItem(QStringLiteral("OFF"));
  for (int port = 1; port <= kPortCount; ++port) {
    CommPort->addItem(QStringLiteral("COM") + QString::number(port));
  }
  CommPort->SetItemIndex(-1);
  RefreshPortHints();

  OpenTrace();
  LoadSettings();
  CommPortCloseUp(this);

  const QString first = arguments_.isEmpty() ? QString() : arguments_.first();
  if (AsciiLower(first) == QStringLiteral("-v")) {
    SetStatusText(StatusText() + QStringLiteral("      ") + QString::fromUtf8(kVersionDate));
  }

  FStartMsg = RunStartupNotice(this, FStartMsg);
}

std::optional<QString> TraceArgument(const QStringList& arguments) {
  std::optional<QString> path;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--trace")) {
      if (i + 1 < arguments.size()) {
        path = arguments[++i];
      } else {
        path = QString();
      }
    } else if (argument.startsWith(QStringLiteral("--trace="))) {
      path = argument.mid(8);
    }
  }
  return path;
}

void TForm1::OpenTrace() {
  const std::optional<QString> path = TraceArgument(arguments_);
  if (!path) {
    return;
  }
  std::string error;
  if (path->isEmpty()) {
    error = "--trace needs a file name";
  } else {
    trace_ = TrafficTrace::Open(LocalPath(*path), error);
  }
  if (!trace_) {
    // The window works without its trace; the user learns why there is none.
    std::cerr << "tunedeck: no traffic trace: " << error << '\n';
  }
  if (device_) {
    device_->SetTrace(trace_.get());
  }
}

void TForm1::LoadSettings() {
  const std::string path = LocalPath(SettingsFilePath());
  IniFile ini(path);
  // A number outside the list leaves no entry selected.
  CommPort->SetItemIndex(ini.ReadInteger(kSettingsSection, kCommPortKey, 0));
  FStartMsg = ini.ReadBool(kSettingsSection, kStartMsgKey, true);
  // Creates the file (and its config folder) on a first start; a folder that cannot be written
  // is no error here.
  EnsureParentFolder(path);
  ini.TryUpdateFile();
}

void TForm1::SaveSettings() {
  const std::string path = LocalPath(SettingsFilePath());
  IniFile ini(path);
  EnsureParentFolder(path);
  if (!ini.TryUpdateFile()) {
    return;  // cannot be written: nothing is saved, nothing is said
  }
  ini.WriteInteger(kSettingsSection, kCommPortKey, CommPort->ItemIndex());
  ini.WriteBool(kSettingsSection, kStartMsgKey, FStartMsg);
  // The language is kept only when the user chose one: otherwise the locale goes on deciding.
  const std::optional<QString> lang = LangArgument(arguments_);
  if (const std::optional<UiLanguage> chosen = lang ? ParseLanguageCode(*lang) : std::nullopt) {
    ini.WriteString(kSettingsSection, kLangKey, LanguageCode(*chosen).toStdString());
  }
  ini.UpdateFile();
}

void TForm1::CommPortCloseUp(QObject* /*sender*/) {
  // The port is never closed under a transaction that waits for its reply: a change made
  // meanwhile is applied once the operation in progress has ended, with the entry chosen last.
  const int index = CommPort->ItemIndex();
  Bus.Run("CommPortCloseUp", [this, index] {
    CommPort->SetItemIndex(index);
    Free->SetChecked(false);
    if (index == 0) {
      CommX1.Close();
      SetStatusText(QStringLiteral("COM") + QString::fromUtf8(StatusWords[0][4]));
      return;
    }
    const std::optional<std::string> path = SettingsPortResolver()(index);
    ResetDevice(path.value_or("COM" + std::to_string(index)));
    try {
      CommX1.Close();
      CommX1.SetPortNo(index);
      CommX1.Open();
      CommX1.SetDtr(true);
      CommX1.SetDtr(false);
      CommX1.PurgeReceive();
      CommX1.PurgeTransmit();
      SetStatusText(QStringLiteral("COM") + QString::number(CommX1.PortNo()) +
                    QString::fromUtf8(StatusWords[0][0]));
    } catch (const std::exception&) {
      CommX1.Close();
      // Why the port would not open; the check opens it briefly, so only once it is closed.
      ShowOutcome(QStringLiteral("COM") + QString::number(CommX1.PortNo()) +
                      QString::fromUtf8(StatusWords[0][1]),
                  TranslatedHint(PortFailureHintJa(path.value_or(std::string()))));
    }
  });
}

void TForm1::PortLost() {
  // The port is given up at once, so that the adapter, plugged in again, gets its old device
  // name back; choosing the port again opens it.
  Free->SetChecked(false);
  CommX1.Close();
  const std::optional<std::string> path = SettingsPortResolver()(CommX1.PortNo());
  ShowOutcome(QStringLiteral("COM") + QString::number(CommX1.PortNo()) +
                  QString::fromUtf8(StatusWords[0][1]),
              TranslatedHint(PortFailureHintJa(path.value_or(std::string()))));
}

void TForm1::EXIT_BTNClick(QObject* /*sender*/) {
  // Taking the focus first lets the control that had it run its exit handling.
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  close();
}

void TForm1::FormCloseQuery(QObject* /*sender*/, bool& can_close) {
  if (Bus.Busy()) {
    // The close came in while a transaction pumped messages: closing the port now would pull
    // it from under the wait. The close is made again once the operation, and whatever was
    // held behind it, has ended.
    can_close = false;
    Bus.WhenIdle([this] { close(); });
    return;
  }
  Free->SetChecked(false);
  try {
    SaveSettings();
  } catch (...) {
    CommX1.Close();  // the port is released even when the settings could not be written
    throw;
  }
  CommX1.Close();
}

}  // namespace tunedeck
