// Smaller trust faults of the writing commands: a write the servo stored only in part, a
// replacement that says what it is about to write before the ID write, and an offset step no
// stored offset could take.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_run.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

class WriteTrustTest : public CliTest {
 protected:
  std::size_t Count(FrameKind kind) const {
    std::size_t n = 0;
    for (const FrameLogEntry& e : device_->Log()) {
      n += ClassifyFrame(e.bytes) == kind ? 1 : 0;
    }
    return n;
  }
};

// STR1 lies in the block's first half, STR3 in its second: half a write stores one of them.
TEST_F(WriteTrustTest, AHalfStoredWriteIsWrittenOnceMoreBeforeItIsCalledFailed) {
  const ParameterBlock before = device_->Block();
  device_->InjectFault(*ParseFault("halfstore:1"));
  const ProcessRun once = CliOnPort({"set", "--id", "3", "STR1=80", "STR3=40"});
  ASSERT_EQ(once.status, 0) << Describe(once);
  EXPECT_NE(once.err.find("warning: the block write left a mixed block (part of it stored), so "
                          "it was written once more, and verified"),
            std::string::npos)
      << once.err;
  EXPECT_EQ(DecodeParameterValues(device_->Block()).STR1, 80);
  EXPECT_EQ(DecodeParameterValues(device_->Block()).STR3, 40);
  EXPECT_EQ(Count(FrameKind::kBlockWrite), 2u);

  // A servo that stores half of every write: a failure that names what it holds.
  device_->SetBlock(before);
  device_->ClearLog();
  device_->InjectFault(*ParseFault("halfstore"));
  const ProcessRun always = CliOnPort({"set", "--id", "3", "STR1=80", "STR3=40"});
  EXPECT_EQ(always.status, 1) << Describe(always);
  EXPECT_NE(always.err.find("verify failed"), std::string::npos) << always.err;
  EXPECT_NE(always.err.find("STR3 wrote 40 read"), std::string::npos) << always.err;
  EXPECT_EQ(always.err.find("STR1 wrote"), std::string::npos) << always.err;
  EXPECT_EQ(Count(FrameKind::kBlockWrite), 2u);
}

// Said before the ID write, so it is on the screen even when that write never ends.
TEST_F(WriteTrustTest, ReplaceSaysWhichIdItWritesBeforeTheIdWrite) {
  WriteText(dir_.File("knee.VXP"),
            "[Corvane]\r\nSTR1=90\r\nSPD1=40\r\nSTR2=20\r\nSPD2=20\r\nSTR3=10\r\nSPD3=5\r\n"
            "PUNCH=4\r\nDBAND=3\r\nDUMP=1\r\nSAF=120\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\n"
            "LIM_R=5000\r\n");
  device_->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame).OnlyFor(FrameKind::kIdWrite));
  const ProcessRun r = CliOnPort({"replace", "--id", "7", "--from", dir_.File("knee.VXP")},
                                 {{"XDG_STATE_HOME", dir_.File("state")}});
  EXPECT_EQ(r.status, 1) << Describe(r);
  const std::size_t said = r.err.find("tunedeck-cli: writing ID 7 to the servo that holds 3\n");
  ASSERT_NE(said, std::string::npos) << r.err;
  EXPECT_LT(said, r.err.find("the ID write")) << r.err;
  EXPECT_EQ(device_->Id(), 3);
}

TEST_F(WriteTrustTest, AnOffsetStepWiderThanTheRangeIsRefusedBeforeAnyRead) {
  for (const char* step : {"+999", "-111"}) {
    SCOPED_TRACE(step);
    const ProcessRun r = CliOnPort({"offset", "--id", "3", step});
    EXPECT_EQ(r.status, 2) << Describe(r);
    EXPECT_NE(r.err.find(std::string("offset ") + step +
                         " would leave 100..210 from any offset (110 steps at most); nothing "
                         "sent"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(device_->Log().empty());
  }
  // The range's whole width is a step some stored offset takes.
  ParameterBlock block = device_->Block();
  SetBlockOffset(block, 100);
  device_->SetBlock(block);
  const ProcessRun widest = CliOnPort({"offset", "--id", "3", "+110"});
  ASSERT_EQ(widest.status, 0) << Describe(widest);
  EXPECT_EQ(BlockOffset(device_->Block()), 210);
}

}  // namespace
}  // namespace tunedeck
