// tunedeck-cli end to end: the built program against the virtual device on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/device/port_argument.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// --- every command: its main path and its silent-device path ---

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  const char* output;  // a part of standard output on success
  // Run after the program has ended, against the device object itself, so a row can check what the
  // servo holds rather than what the program printed. A nullptr row makes the function empty and
  // the test skips it.
  std::function<void(const VirtualDevice&)> effect;
  // Compared whole, unlike output, which only has to occur somewhere. A new warning from a command
  // therefore fails its row until the row states it.
  const char* err = "";  // standard error on success
};

// Each row goes through both tests below. CliTest starts a fresh device with ID 3 for each of
// them, so a row such as IdSet, which renumbers the servo, cannot disturb the next one.
class CliCommandTest : public CliTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CliCommandTest, WorksOnTheDevice) {
  const ProcessRun r = CliOnPort(GetParam().args);
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find(GetParam().output), std::string::npos) << r.out;
  EXPECT_EQ(r.err, GetParam().err);
  if (GetParam().effect) {
    GetParam().effect(*device_);
  }
}

TEST_P(CliCommandTest, SilentDeviceExitsOneAndSaysWhatToDo) {
  // The silence covers every frame, not just the first, so a command that asks again still gets no
  // answer and has to give up.
  device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  // A copy taken before the run, since the device keeps its own block. Comparing it at the end
  // shows that a failed command left the parameters alone, also for the rows that write.
  const ParameterBlock before = device_->Block();
  const ProcessRun r = CliOnPort(GetParam().args);
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Results go to standard output and failures to standard error, so a script that reads the
  // output gets nothing at all from a failed command, not half a result.
  EXPECT_TRUE(r.out.empty()) << r.out;
  // "the ID read failed on PORT: ...", or without --id "no servo answers on PORT ...".
  EXPECT_NE(r.err.find(" on " + port_), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Check the power"), std::string::npos) << r.err;
  EXPECT_EQ(device_->Block(), before);
}

// The expected texts rest on the state the virtual device starts in: STR1 60, SPD1 127, OFFSET
// 170, position 7500. OffsetUp, for example, goes from 170 by +2 to 172. Changing those starting
// values means changing these rows too.
const CommandCase kCommands[] = {
    {"Id", {"id"}, "ID 3\n", nullptr},
    {"IdSet",
     {"id", "--set", "17"},
     "ID 17 written",
     [](const VirtualDevice& d) { EXPECT_EQ(d.Id(), 17); }},
    {"Read", {"read"}, "STR1    60\n", nullptr},
    {"Move",
     {"move", "--id", "3", "8000"},
     "move 8000 sent to ID 3",
     [](const VirtualDevice& d) { EXPECT_EQ(d.Motion().target, 8000); }},
    {"Stretch",
     {"stretch", "127"},
     "stretch 127",
     [](const VirtualDevice& d) { EXPECT_EQ(d.Motion().stretch, 127); }},
    {"Speed",
     {"speed", "0x10"},
     "speed 16",
     [](const VirtualDevice& d) { EXPECT_EQ(d.Motion().speed, 16); }},
    {"Free",
     {"free"},
     "free, position 7500",
     [](const VirtualDevice& d) { EXPECT_TRUE(d.Motion().free); }},
    {"Watch",
     {"watch", "--count", "2", "--interval", "10"},
     "  7500\n",
     [](const VirtualDevice& d) { EXPECT_TRUE(d.Motion().free); },
     "tunedeck-cli: joint 3 goes limp: support the robot\n"},
    {"OffsetUp",
     {"offset", "+2"},
     "OFFSET OK (ID 3, verified)\n  OFFSET 170 -> 172\n",
     [](const VirtualDevice& d) { EXPECT_EQ(BlockOffset(d.Block()), 172); }},
    {"OffsetDown",
     {"offset", "-1"},
     "OFFSET OK (ID 3, verified)\n  OFFSET 170 -> 169\n",
     [](const VirtualDevice& d) { EXPECT_EQ(BlockOffset(d.Block()), 169); }},
    {"OffsetValue",
     {"offset", "210"},
     "  OFFSET 170 -> 210\n",
     [](const VirtualDevice& d) { EXPECT_EQ(BlockOffset(d.Block()), 210); }},
    {"Set",
     {"set", "STR1=80", "reverse=1", "SAF=10"},
     "SET OK (ID 3, verified)\n  STR1 60 -> 80\n",
     [](const VirtualDevice& d) {
       // The three pairs given must arrive, the lower-case reverse=1 included. SPD1 was not on the
       // command line, so its 127 shows that set keeps the values it is not given.
       const ParameterValues v = DecodeParameterValues(d.Block());
       EXPECT_EQ(v.STR1, 80);
       EXPECT_TRUE(v.REVERSE);
       EXPECT_EQ(v.SAF, 10);
       EXPECT_EQ(v.SPD1, 127);
     }},
};

// The row's name becomes the end of the test's name. GoogleTest wants such names unique and
// without spaces or dashes, which is why the rows use plain words run together.
INSTANTIATE_TEST_SUITE_P(Cli, CliCommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// One name for each parameter: the editor's UPLIM and LWLIM are LIM_L and LIM_R, and every
// listing says which limit is which.
TEST_F(CliTest, TheEditorsLimitNamesAreAliasesOfTheFileKeys) {
  ASSERT_EQ(CliOnPort({"set", "LIM_L=11000", "LIM_R=4000"}).status, 0);
  // The block as the file keys left it, which the aliases must reproduce byte for byte.
  const ParameterBlock by_key = device_->Block();
  // Back to the starting block first. Without this the limits would already be 11000 and 4000, and
  // an alias that did nothing would still match by_key.
  device_->SetBlock(VirtualDevice::DefaultBlock());
  const ProcessRun alias = CliOnPort({"set", "uplim=11000", "LWLIM=4000"});
  ASSERT_EQ(alias.status, 0) << Describe(alias);
  EXPECT_EQ(device_->Block(), by_key);
  EXPECT_NE(alias.out.find("  LIM_L (upper) 11500 -> 11000\n  LIM_R (lower) 3500 -> 4000\n"),
            std::string::npos)
      << alias.out;
  const ProcessRun read = CliOnPort({"read"});
  EXPECT_NE(read.out.find("\nLIM_L (upper) 11000\nLIM_R (lower) 4000\n"), std::string::npos)
      << read.out;
  // An alias goes through the same refusal as a key: a value set does not take ends with status 2,
  // not with a write.
  EXPECT_EQ(CliOnPort({"set", "UPLIM=7000"}).status, 2);
}

// A file with some keys: strictly refused with the pointer to --partial, which then sets just
// those keys over the device's own values.
TEST_F(CliTest, ProgramPartialChangesOnlyTheFilesKeys) {
  // The device first gets values of its own for STR2, SAF and PUNCH, three keys the file lacks. If
  // --partial filled the gaps from defaults instead of from the device, these three would give it
  // away.
  ParameterBlock start = device_->Block();
  ParameterValues v = DecodeParameterValues(start);
  v.STR2 = 44;
  v.SAF = 180;
  v.PUNCH = 7;
  EncodeParameterValues(v, start);
  device_->SetBlock(start);
  const std::string file = dir_.File("part.VXP");
  // Two of the fourteen keys a full parameter file has, so the strict reading must refuse it and
  // the partial one must accept it.
  WriteText(file, "[Corvane]\r\nSTR1=90\r\nLIM_R=4000\r\n");

  const ProcessRun strict = CliOnPort({"program", file});
  EXPECT_EQ(strict.status, 2) << Describe(strict);
  EXPECT_NE(strict.err.find("nothing sent: 1 problem in " + file), std::string::npos) << strict.err;
  EXPECT_NE(strict.err.find("`program --partial " + file + "` sets only the keys it has"),
            std::string::npos)
      << strict.err;
  EXPECT_EQ(device_->Block(), start);

  const ProcessRun r = CliOnPort({"program", "--partial", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  // Compared exactly up to the snapshot line, so the list must hold the two changed keys and no
  // unchanged one. If no snapshot line were printed, find would give npos and substr the whole
  // text, which still compares correctly.
  EXPECT_EQ(r.out.substr(0, r.out.find("snapshot ")),
            "PROGRAM OK (ID 3, verified)\n  STR1 60 -> 90\n  LIM_R (lower) 3500 -> 4000\n");
  // Built from the values put on the device, not from defaults. LWLIM is the field behind the
  // file's LIM_R.
  ParameterValues expected = v;
  expected.STR1 = 90;
  expected.LWLIM = 4000;
  EXPECT_EQ(DecodeParameterValues(device_->Block()), expected);
  // Bytes no value covers, and the offset, stay as they were.
  ParameterBlock rest = device_->Block();
  // Puts the old values back into a copy of the programmed block: STR1 from 90 to 60, LIM_R from
  // 4000 to 3500. If the result equals start, the two blocks differed nowhere but in bytes that
  // hold values.
  EncodeParameterValues(v, rest);
  EXPECT_EQ(rest, start);

  // What the file has is still taken strictly.
  WriteText(file, "[Corvane]\r\nSTR1=900\r\n");
  // A new reference block, because the partial run above has already changed the device and start
  // no longer describes it.
  const ParameterBlock now = device_->Block();
  const ProcessRun bad = CliOnPort({"program", "--partial", file});
  EXPECT_EQ(bad.status, 2) << Describe(bad);
  EXPECT_NE(bad.err.find(file + ":2: STR1=900 is outside 1..127"), std::string::npos) << bad.err;
  // With --partial the missing keys are no problem, so the message must speak of the bad value and
  // not of the thirteen keys that are absent.
  EXPECT_EQ(bad.err.find("lacks"), std::string::npos) << bad.err;
  EXPECT_EQ(device_->Block(), now);
  EXPECT_EQ(CliOnPort({"program", "--partial", "--lenient", file}).status, 2);
}

TEST_F(CliTest, ProgramThenReadGivesTheFilesValues) {
  const std::string file = dir_.File("arm.VXP");
  WriteText(file,
            "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=200\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
            "LIM_R=5000\r\n");
  const ParameterBlock before = device_->Block();
  // STR2 is beyond its range: only the window's reading takes it, held to 127.
  EXPECT_EQ(CliOnPort({"program", file}).status, 2);
  // The same file with --lenient: STR2=200 is held to 127 and the rest is taken as written, which
  // is why the expected STR2 below is not the file's.
  const ProcessRun program = CliOnPort({"program", "--lenient", file});
  ASSERT_EQ(program.status, 0) << Describe(program);
  const ProcessRun read = CliOnPort({"--json", "read", "--id", "3"});
  ASSERT_EQ(read.status, 0) << Describe(read);
  const json j = json::parse(read.out);
  // A list of pairs that each start with a string becomes a JSON object. The comparison covers the
  // whole object, so a missing or extra key fails, and so does a flag printed as true, since a
  // JSON boolean does not equal the number 1.
  const json expected = {{"STR1", 90},    {"SPD1", 40},   {"STR2", 127},  {"SPD2", 20},
                         {"STR3", 10},    {"SPD3", 5},    {"PUNCH", 4},   {"DBAND", 3},
                         {"DUMP", 1},     {"SAF", 120},   {"REVERSE", 1}, {"PWM", 1},
                         {"LIM_L", 9000}, {"LIM_R", 5000}};
  EXPECT_EQ(j["parameters"], expected);
  EXPECT_EQ(j["id"], kId);
  // The file has no offset, so programming it must leave the one the servo had.
  EXPECT_EQ(j["offset"], 170);
  // Bytes the values do not cover stay as the device had them.
  const ParameterBlock after = device_->Block();
  for (std::size_t i : {0u, 1u, 24u, 25u, 34u, 45u, 54u, 55u, 57u}) {
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
}

TEST_F(CliTest, ReadOutputOpensInTheWindowsReaderWithTheSameValues) {
  // Encoding writes the values over the device's own block, so the bytes that hold no value remain
  // realistic instead of being zero.
  ParameterBlock block = device_->Block();
  ParameterValues values;
  values.STR1 = 33;
  values.DUMP = 1;
  values.PWM = true;
  values.UPLIM = 10000;
  EncodeParameterValues(values, block);
  device_->SetBlock(block);
  const std::string file = dir_.File("saved.VXP");
  const ProcessRun r = CliOnPort({"read", "-o", file});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const ParameterValues read = ReadParameterFile(IniFile(file));
  // The file holds values within the editor's ranges, so the expectation is clamped in the same
  // way before comparing.
  ParameterValues expected = ClampToEditorRanges(DecodeParameterValues(block));
  expected.offset = read.offset;  // not part of the file
  EXPECT_EQ(read, expected);
  // Byte for byte what the window's save writes for these values.
  IniFile window(dir_.File("window.VXP"));
  WriteParameterFile(window, expected);
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, window.Text());
}

TEST(CliVerify, DeviceThatIgnoresBlockWritesExitsOneNamingTheBytes) {
  TempDir dir;
  const std::string link = dir.File("servo");
  // The virtual device program, with the fault from its command line.
  const char* const sim_path = TUNEDECK_SIM_PATH;
  // The child becomes the simulator. Its standard output goes to /dev/null so that it does not mix
  // with the test's, and _exit ends it if execl fails, because otherwise a second copy of the test
  // program would run on from here.
  const pid_t sim = fork();
  if (sim == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // execl takes a variable argument list that must end in a null pointer of type char*, hence
    // the cast of nullptr further on.
    execl(sim_path, sim_path, "--link", link.c_str(), "--no-pace", "--id", "2",
          "--fault", "nostore", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The link appears once the simulator is ready to be opened. The wait is at most 200 times 10
  // ms, about 2 s.
  for (int i = 0; i < 200 && !fs::exists(link); ++i) {
    usleep(10'000);
  }
  ASSERT_TRUE(fs::exists(link));
  // The second argument sets TUNEDECK_PORT, so the command finds the device without --port.
  const ProcessRun r = Cli({"set", "STR1=100", "SPD1=50"}, link);
  // Stopped and reaped before the checks, so a failed expectation leaves no simulator running and
  // no zombie behind.
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  EXPECT_EQ(r.status, 1) << Describe(r);
  // Named by parameter: every byte that differs belongs to STR1 or SPD1, so no byte is listed.
  EXPECT_NE(r.err.find("verify failed"), std::string::npos) << r.err;
  // The values read are the ones the servo started with, since it answered the write without
  // storing it: 60 for STR1 and 127 for SPD1.
  EXPECT_NE(r.err.find("STR1 wrote 100 read 60, SPD1 wrote 50 read 127\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("byte "), std::string::npos) << r.err;
}

// Ctrl-C ends a command that runs until the user stops it, with its own ending: watch as a
// finished watch, teach with nothing written.
TEST_F(CliTest, CtrlCEndsTheCommandsThatWaitForIt) {
  struct Case {
    std::vector<std::string> args;
    // RunProgram sends SIGINT once either output holds this text. For watch the first complete
    // line will do, its warning on standard error included; teach is interrupted while it waits
    // for Enter, with standard input kept open so that it does not end by end of input instead.
    std::string running;  // output that shows the command is under way
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"watch", "--interval", "10"}, "\n", 0, ""},
      {{"teach", "--id", std::to_string(kId)},
       "press Enter when done",
       1,
       "stopped: nothing written"},
  };
  const ParameterBlock before = device_->Block();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Built by hand because CliOnPort has no way to pass the text to interrupt at.
    std::vector<std::string> args{"--port", port_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessRun r = RunProgram(TUNEDECK_CLI_PATH, args, "", {}, std::nullopt, c.running);
    EXPECT_EQ(r.status, c.status) << Describe(r);  // -1: the signal ended it unhandled
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << Describe(r);
    // A stop asked for by the user is no fault of the line or the servo, so the message must not
    // send the user to the doctor command.
    EXPECT_EQ(r.err.find("doctor"), std::string::npos) << Describe(r);
  }
  EXPECT_EQ(device_->Block(), before);
}

TEST_F(CliTest, NoVerifySkipsTheReadBack) {
  // The servo does not keep the block it is sent. The plain run reads it back, sees the difference
  // and exits 1; with --no-verify nothing is compared, so status 0 then does not prove that the
  // servo holds the values.
  device_->InjectFault(*ParseFault("nostore"));
  const std::string file = dir_.File("a.VXP");
  WriteText(file,
            "[Corvane]\r\nSTR1=100\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
            "LIM_R=5000\r\n");
  EXPECT_EQ(CliOnPort({"program", file}).status, 1);
  const ProcessRun r = CliOnPort({"program", file, "--no-verify"});
  EXPECT_EQ(r.status, 0) << Describe(r);
}

TEST_F(CliTest, JsonTraceAndTimeoutOptions) {
  const std::string trace = dir_.File("trace.txt");
  const ProcessRun r = CliOnPort(
      {"--json", "--trace", trace, "--timeout", "50", "watch", "--count", "3", "--interval", "1"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  std::istringstream lines(r.out);
  int objects = 0;
  // One JSON object per line, each parsed by itself. json::parse throws on anything else, such as
  // a warning among the lines, and that fails the test.
  for (std::string line; std::getline(lines, line); ++objects) {
    const json j = json::parse(line);
    EXPECT_EQ(j["position"], 7500);
    EXPECT_EQ(j["id"], kId);
  }
  EXPECT_EQ(objects, 3);
  // The ID read, after the stretch reads that asked the bus which servos answer.
  std::ifstream in(trace);
  std::string id_read;
  // Testing id_read first stops the loop at the first match, before another line is read. The
  // pattern is the port and the request E0 00 00 00 between double spaces, which passes over the
  // exchanges made before it.
  for (std::string line; id_read.empty() && std::getline(in, line);) {
    if (line.find("  " + port_ + "  E0 00 00 00  ") != std::string::npos) {
      id_read = line;
    }
  }
  // Request, then answer. The last byte of the answer, E3, is E0 plus the fixture's ID 3, so this
  // text changes if kId does.
  EXPECT_NE(id_read.find("  E0 00 00 00  E0 00 00 00 E3  "), std::string::npos) << id_read;
  EXPECT_TRUE(id_read.ends_with(" us  ok")) << id_read;

  // The time-out is the one given: a silent device costs about 50 ms, not the default 100.
  device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  EXPECT_EQ(CliOnPort({"--trace", trace, "--timeout", "50", "id"}).status, 1);
  std::ifstream again(trace);
  std::string last;
  // The loop keeps just the last line, which belongs to the run made just now whether or not lines
  // of the earlier run are still in the file.
  for (std::string line; std::getline(again, line);) {
    last = line;
  }
  EXPECT_TRUE(last.ends_with(" us  short")) << last;
}

TEST_F(CliTest, PortFromTheEnvironmentAndOptionsAfterTheCommand) {
  // The port comes from TUNEDECK_PORT and --json stands after the command, where the other tests
  // put such options in front of it.
  const ProcessRun r = Cli({"id", "--json"}, port_);
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(json::parse(r.out)["id"], kId);
}

// --- usage errors and ports that cannot be opened ---

struct UsageCase {
  const char* name;
  // An argument that is exactly PORT is replaced with the device's path, which is not known until
  // the fixture has started it.
  std::vector<std::string> args;
  const char* message;  // a part of standard error
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitsTwoWithoutTouchingTheDevice) {
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a == "PORT") {
      a = port_;
    }
  }
  // Cli unsets TUNEDECK_PORT when it is given no port, so the NoPort row has none even if the
  // variable is set where the tests run.
  const ProcessRun r = Cli(args);
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // The log holds the frames the device received. Empty means the mistake was found before
  // anything was sent, so the servo cannot have moved or changed.
  EXPECT_TRUE(device_->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {"--port", "PORT"}, "no command given"},
        UsageCase{"UnknownCommand", {"--port", "PORT", "fly"}, "fly"},
        UsageCase{"NoPort", {"id"}, "--port PORT or set the environment variable TUNEDECK_PORT"},
        UsageCase{"IdOutOfRange", {"--port", "PORT", "read", "--id", "32"}, "--id"},
        UsageCase{"SetIdOutOfRange", {"--port", "PORT", "id", "--set", "-1"}, "--set"},
        UsageCase{"UnknownKey", {"--port", "PORT", "set", "STR9=1"}, "STR9=1"},
        UsageCase{"NotANumber", {"--port", "PORT", "set", "STR1=ten"}, "not a number"},
        UsageCase{"NoPair", {"--port", "PORT", "set"}, "KEY=VALUE"},
        UsageCase{"BadOffset", {"--port", "PORT", "offset", "+x"}, "offset takes"},
        UsageCase{"MissingFile",
                  {"--port", "PORT", "program", "/nonexistent.VXP"},
                  "no such parameter file"},
        UsageCase{"BadTimeout", {"--port", "PORT", "--timeout", "0", "id"}, "--timeout"},
        UsageCase{"MoveNotANumber", {"--port", "PORT", "move", "far"}, "not a number"},
        // What the device cannot take exactly is refused, with the range, not held to it.
        UsageCase{
            "SetAboveRange", {"--port", "PORT", "set", "STR1=999"}, "STR1=999 is outside 1..127"},
        UsageCase{
            "SetBeyondInt", {"--port", "PORT", "set", "SPD1=99999999999"}, "is outside 1..127"},
        UsageCase{"SetFlagNotZeroOrOne", {"--port", "PORT", "set", "REVERSE=2"}, "outside 0..1"},
        UsageCase{"MoveAboveRange", {"--port", "PORT", "move", "20000"}, "outside 3500..11500"},
        UsageCase{"MoveBetweenSteps", {"--port", "PORT", "move", "7505"}, "7500 and 7510"},
        UsageCase{"StretchZero", {"--port", "PORT", "stretch", "0"}, "stretch 0 is outside 1..127"},
        UsageCase{"SpeedAbove", {"--port", "PORT", "speed", "128"}, "outside 1..127"},
        UsageCase{"OffsetValueAbove", {"--port", "PORT", "offset", "500"}, "outside 100..210"},
        UsageCase{"HistoryNegativeLimit", {"history", "--limit", "-1"}, "--limit"},
        UsageCase{"ReadIntoAFolder", {"--port", "PORT", "read", "-o", "/tmp"}, "is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, PortThatCannotBeOpenedExitsThreeWithTheReason) {
  const std::string plain = dir_.File("plain");
  WriteText(plain, "x");
  struct Case {
    std::string port;
    const char* reason;
  };
  // A missing path, an ordinary file and a COM number that leads to no device: three reasons, one
  // status, 3, which sets them apart from usage errors (2) and servo failures (1).
  const Case cases[] = {
      {"/dev/tunedeck-no-such-tty", "no such device"},
      {plain, "is not a serial device"},
      {"COM99", "no such device: COM99"},
  };
  for (const Case& c : cases) {
    const ProcessRun r = Cli({"--port", c.port, "id"});
    EXPECT_EQ(r.status, 3) << c.port << "\n" << Describe(r);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // Held by another program.
  const int fd = open(port_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // The lock another program would hold on the port. The command opens the port anew, so its own
  // lock conflicts with this one; LOCK_NB makes the call here fail at once instead of hanging the
  // test.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProcessRun busy = CliOnPort({"id"});
  // Closed after the command has ended, which releases the lock.
  close(fd);
  EXPECT_EQ(busy.status, 3) << Describe(busy);
  EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;
}

TEST(CliHelp, ProgramAndEveryCommandHaveHelp) {
  const ProcessRun top = Cli({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* command : {"ports", "id", "read", "program", "set", "move", "stretch", "speed",
                              "free", "watch", "offset", "history", "restore", "diff", "doctor"}) {
    EXPECT_NE(top.out.find(command), std::string::npos) << command;
    const ProcessRun r = Cli({command, "--help"});
    EXPECT_EQ(r.status, 0) << command << "\n" << Describe(r);
    EXPECT_NE(r.out.find(std::string(command)), std::string::npos) << r.out;
  }
  EXPECT_NE(Cli({"read", "--help"}).out.find("-o,--output"), std::string::npos);
  // Every help in the program's words, none in the parser's notation.
  const ProcessRun all = Cli({"--help-all"});
  for (const char* internal :
       {"Excludes", "Needs", "REQUIRED", " in [", "Subcommands", "Positionals", "SUBCOMMAND"}) {
    EXPECT_EQ(all.out.find(internal), std::string::npos) << internal << "\n" << all.out;
  }
  // The word boundaries matter: INT counts as a type name only when it stands alone, so a word
  // such as POINT does not fail the test.
  EXPECT_FALSE(std::regex_search(all.out, std::regex("\\b(INT|UINT|TEXT|FLOAT)\\b"))) << all.out;
  EXPECT_NE(all.out.find("  --id N "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("  --count K "), std::string::npos) << all.out;
}

TEST(CliPorts, ListsWithoutAPort) {
  const ProcessRun r = Cli({"--json", "ports"});
  ASSERT_EQ(r.status, 0) << Describe(r);
  const json ports = json::parse(r.out)["ports"];
  ASSERT_TRUE(ports.is_array());
  // The text: a header over one line a port, or one line saying there is none.
  const ProcessRun text = Cli({"ports"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  // The ports depend on the machine the tests run on, so both an empty and a filled list are
  // accepted and the text is held against the JSON of the run before.
  if (ports.empty()) {
    EXPECT_EQ(text.out, "no serial devices found\n");
  } else {
    EXPECT_TRUE(text.out.starts_with("PORT ")) << text.out;
    // The line break in front and the space behind tie the path to the start of a line below the
    // header.
    EXPECT_NE(text.out.find("\n" + ports[0]["path"].get<std::string>() + " "), std::string::npos)
        << text.out;
    // One line break for the header and one for each port: two ports give three. The cast matches
    // the signed type std::count returns.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(ports.size() + 1));
  }
}

TEST(PortArgument, ComNumbersResolveThroughPortsThenTheDevicesPresent) {
  TempDir dir;
  const std::string settings = dir.File("Tunedeck.ini");
  WriteText(settings, "[Ports]\r\nCOM2=/dev/servo-left\r\n");
  fs::create_directories(dir.File("dev"));
  fs::create_directories(dir.File("sys"));
  // An empty ordinary file is enough here, because the port is looked up by its name and not
  // opened.
  WriteText(dir.File("dev/ttyUSB0"), "");
  fs::create_directories(dir.File("by-id"));
  WriteText(dir.File("by-id/usb-FTDI_X-if00-port0"), "");
  // Settings, device folders and by-id folder all lie in the temporary folder, so the devices and
  // settings of the machine have no say in the result.
  PortArgumentContext context{settings, {dir.File("dev"), dir.File("sys")}, dir.File("by-id")};
  std::string error;
  // COM2 is listed under [Ports] and gives the path written there, although no such device exists.
  EXPECT_EQ(ResolvePortArgument("COM2", context, error), "/dev/servo-left");
  // COM1 is not listed, so it falls to the first device present, ttyUSB0. The lower-case spelling
  // counts as the same name.
  EXPECT_EQ(ResolvePortArgument("com1", context, error), dir.File("dev/ttyUSB0"));
  EXPECT_EQ(ResolvePortArgument("/dev/ttyS4", context, error), "/dev/ttyS4");
  EXPECT_EQ(ResolvePortArgument("usb-FTDI_X-if00-port0", context, error),
            dir.File("by-id/usb-FTDI_X-if00-port0"));
  // COM3 is neither listed nor is there a third device, so there is no result, and the error
  // points to the Ports section where one could be added.
  EXPECT_EQ(ResolvePortArgument("COM3", context, error), std::nullopt);
  EXPECT_NE(error.find("\"Ports\""), std::string::npos) << error;
  // Only digits make a port number.
  EXPECT_EQ(ResolvePortArgument("COM1x", context, error), dir.File("dev/COM1x"));
}

}  // namespace
}  // namespace tunedeck
