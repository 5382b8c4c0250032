// Port numbers to device paths: the settings first, then the serial devices present.
#include "core/serial/port_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Checks how a port number becomes a device path, using a throwaway directory tree in place of the
// real device and kernel directories. The fixture builds the tree and passes its two roots to the
// enumeration through dirs_, so results don't depend on the machine's hardware. The resolution
// test needs no files: it supplies a settings lookup and a device list as lambdas and records
// which keys are asked for.
class PortNamesTest : public ::testing::Test {
 protected:
  PortNamesTest() {
    root_ = fs::temp_directory_path() /
            ("tunedeck-ports-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name, as a stray device
    // would change the enumeration.
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys");
    dirs_.dev = (root_ / "dev").string();
    dirs_.sys_tty = (root_ / "sys").string();
  }
  ~PortNamesTest() override { fs::remove_all(root_); }

  // An empty regular file is enough to stand for a device node here.
  void Device(const std::string& name) { std::ofstream(root_ / "dev" / name) << ""; }
  // A terminal in the kernel's list: `hardware` gives it a device; `type` its UART type.
  void Terminal(const std::string& name, bool hardware, const char* type = nullptr) {
    fs::create_directories(root_ / "sys" / name);
    if (hardware)
      fs::create_directories(root_ / "sys" / name / "device");
    // Without a type no file is written, which differs from type "0": ttyAMA0 has none and is
    // still listed, while ttyS1 with "0" is not.
    if (type)
      std::ofstream(root_ / "sys" / name / "type") << type << "\n";
  }
  std::string Dev(const std::string& name) { return (root_ / "dev" / name).string(); }

  fs::path root_;
  SerialDeviceDirs dirs_;
};

TEST_F(PortNamesTest, EnumeratesUsbAdaptersFirstThenOtherSerialHardwareInNameOrder) {
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyAMA0",
                           "tty5", "ptmx", "null"}) {
    Device(name);
  }
  Terminal("ttyUSB10", true);
  Terminal("ttyUSB2", true);
  Terminal("ttyACM0", true);
  Terminal("ttyS0", true, "4");
  Terminal("ttyS10", true, "4");
  Terminal("ttyS1", true, "0");  // listed by the kernel, but no UART behind it
  Terminal("ttyS7", true, "4");  // no device node
  Terminal("ttyAMA0", true);
  Terminal("tty5", false);
  Terminal("ptmx", false);
  // Numbers compare by value, so ttyUSB2 precedes ttyUSB10. The entry null has a node but no
  // kernel listing, and tty5 and ptmx have no hardware behind them, so all three are left out.
  EXPECT_THAT(EnumerateSerialDevices(dirs_),
              ElementsAre(Dev("ttyUSB2"), Dev("ttyUSB10"), Dev("ttyACM0"), Dev("ttyAMA0"),
                          Dev("ttyS0"), Dev("ttyS10")));
}

TEST_F(PortNamesTest, NothingPresentMeansNoPorts) {
  EXPECT_TRUE(EnumerateSerialDevices(dirs_).empty());
  // Directories that don't exist must give the same empty list as existing empty ones, not an
  // exception.
  dirs_.dev = (root_ / "missing").string();
  dirs_.sys_tty = (root_ / "missing").string();
  EXPECT_TRUE(EnumerateSerialDevices(dirs_).empty());
  EXPECT_EQ(MakePortResolver(nullptr, dirs_)(1), std::nullopt);
}

TEST(ResolvePortName, SettingsWinThenTheNthDevice) {
  std::map<std::string, std::string> settings = {{"COM1", "/dev/custom"}, {"COM3", ""}};
  std::vector<std::string> asked;
  // Logs each key before answering, so the test can check the order of the questions and that
  // there is one per positive port number.
  PortSettingLookup lookup = [&](const std::string& key) -> std::optional<std::string> {
    asked.push_back(key);
    auto it = settings.find(key);
    if (it == settings.end())
      return std::nullopt;
    return it->second;
  };
  auto devices = [] {
    return std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"};
  };

  EXPECT_EQ(ResolvePortName(1, lookup, devices), "/dev/custom");
  // Port n takes entry n - 1 of the full list. COM1 having its own setting doesn't shift the
  // others: port 2 is still the second device, not the first.
  EXPECT_EQ(ResolvePortName(2, lookup, devices), "/dev/ttyUSB1");
  EXPECT_EQ(ResolvePortName(3, lookup, devices), "/dev/ttyS0");  // an empty setting is no setting
  EXPECT_EQ(ResolvePortName(4, lookup, devices), std::nullopt);
  EXPECT_THAT(asked, ElementsAre("COM1", "COM2", "COM3", "COM4"));
  asked.clear();
  EXPECT_EQ(ResolvePortName(0, lookup, devices), std::nullopt);
  EXPECT_EQ(ResolvePortName(-1, lookup, devices), std::nullopt);
  EXPECT_TRUE(asked.empty());  // no key is ever made from a non-positive number
  // A null lookup is allowed and goes straight to the device list.
  EXPECT_EQ(ResolvePortName(2, nullptr, devices), "/dev/ttyUSB1");
}

}  // namespace
}  // namespace tunedeck
