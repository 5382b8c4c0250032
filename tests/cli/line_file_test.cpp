// The assembly line reads each joint's parameter file as program does: a file program would
// refuse touches no servo, and Partial=yes writes only the keys a file gives.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_run.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

class LineFileTest : public CliTest {
 protected:
  ProcessRun Line(const std::string& profile) {
    WriteText(dir_.File("robot.ini"), profile);
    return CliOnPort({"line", dir_.File("robot.ini"), "--yes", "--wait", "5"},
                     {{"XDG_STATE_HOME", dir_.File("state")}});
  }
};

TEST_F(LineFileTest, AFileProgramRefusesIsRefusedWithEveryProblemAndNothingSent) {
  // A bad value, a value that is no number, an unknown key and two keys missing.
  const std::string vxp = dir_.File("knee.VXP");
  WriteText(vxp,
            "[Corvane]\r\nSTR1=200\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=abc\r\nREVERSE=1\r\nPWM=1\r\nCOLOUR=red\r\n");
  for (const char* partial : {"", "Partial=yes\n"}) {
    SCOPED_TRACE(partial);
    const ParameterBlock before = device_->Block();
    const ProcessRun r =
        Line(std::string("[Joint.knee]\nID=3\nFile=knee.VXP\n") + partial + "Offset=150\n");
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find(dir_.File("robot.ini") + ":3: parameter file \"knee.VXP\" is refused"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(vxp + ":2: STR1=200 is outside 1..127"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(vxp + ":11: SAF=abc is not a whole number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(vxp + ":14: unknown key COLOUR"), std::string::npos) << r.err;
    // Partial forgives the keys a file lacks, and only those.
    EXPECT_EQ(r.err.find(vxp + ":1: [Corvane] lacks LIM_L LIM_R") != std::string::npos,
              *partial == '\0')
        << r.err;
    EXPECT_TRUE(device_->Log().empty());
    EXPECT_EQ(device_->Block(), before);
  }
}

TEST_F(LineFileTest, AFileThatOnlyLacksKeysIsRefusedWithoutPartialAndWrittenWithIt) {
  WriteText(dir_.File("knee.VXP"), "[Corvane]\r\nSTR1=90\r\nLIM_R=4000\r\n");
  const ProcessRun refused = Line("[Joint.knee]\nID=3\nFile=knee.VXP\n");
  EXPECT_EQ(refused.status, 2) << Describe(refused);
  EXPECT_NE(refused.err.find("(Partial=yes writes only the keys it has)"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(device_->Log().empty());

  // The servo keeps its own values for every key the file leaves out, not the window's
  // defaults for them.
  ParameterBlock start = device_->Block();
  ParameterValues own = DecodeParameterValues(start);
  own.STR2 = 44;
  own.SAF = 180;
  EncodeParameterValues(own, start);
  device_->SetBlock(start);
  const ProcessRun r = Line("[Joint.knee]\nID=3\nFile=knee.VXP\nPartial=yes\n");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ParameterValues expected = own;
  expected.STR1 = 90;
  expected.LWLIM = 4000;
  EXPECT_EQ(DecodeParameterValues(device_->Block()), expected);
  ParameterBlock rest = device_->Block();
  EncodeParameterValues(own, rest);
  EXPECT_EQ(rest, start);  // and every byte no value covers
}

}  // namespace
}  // namespace tunedeck
