// What a user sees or keeps of a servo comes from a sound block read (two reads that agree), as
// every write does: under a garbled answer `read`, `read -o` and `diff` give the servo's true
// values, or say the read is unstable and keep nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/protocol/parameter_block.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Garble {
  const char* name;
  FaultKind kind;
};

// One block read's answer spoilt: a block of random digits (its header and length right),
// random bytes, or two servos answering at once.
const Garble kGarbles[] = {
    {"Digits", FaultKind::kDigits},
    {"Garbage", FaultKind::kGarbage},
    {"Collide", FaultKind::kCollide},
};

class SoundReadTest : public CliTest, public ::testing::WithParamInterface<Garble> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Values of its own, so a read that fell back on defaults would show.
    ParameterBlock block = device_->Block();
    ParameterValues v = DecodeParameterValues(block);
    v.STR1 = 44;
    v.LWLIM = 4400;
    EncodeParameterValues(v, block);
    SetBlockOffset(block, 183);
    device_->SetBlock(block);
  }
  void Garbled(std::int32_t count) {
    device_->InjectFault(Fault(GetParam().kind, count).OnlyFor(FrameKind::kBlockRead));
  }
};

TEST_P(SoundReadTest, OneGarbledAnswerGivesTheServosTrueValues) {
  const ProcessRun clean = CliOnPort({"--json", "read", "--id", "3", "-o", dir_.File("a.VXP")});
  ASSERT_EQ(clean.status, 0) << Describe(clean);
  const std::string kept = FileText(dir_.File("a.VXP"));

  Garbled(1);
  const ProcessRun r = CliOnPort({"--json", "read", "--id", "3", "-o", dir_.File("b.VXP")});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(nlohmann::json::parse(r.out)["block"], nlohmann::json::parse(clean.out)["block"]);
  EXPECT_EQ(nlohmann::json::parse(r.out)["offset"], 183);
  EXPECT_EQ(FileText(dir_.File("b.VXP")), kept);

  // A file compared with the servo: the same, whatever one answer was.
  Garbled(1);
  const ProcessRun same = CliOnPort({"diff", dir_.File("a.VXP"), "--id", "3"});
  EXPECT_EQ(same.status, 0) << Describe(same);
}

TEST_P(SoundReadTest, NoTwoReadsAgreeingShowNothingAndKeepNothing) {
  Garbled(Fault::kEveryFrame);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"read", "--id", "3"},
        std::vector<std::string>{"read", "--id", "3", "-o", dir_.File("c.VXP")}}) {
    const ProcessRun r = CliOnPort(args);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.err.find("the block read is unstable (noise on the line?)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_.File("c.VXP")));

  WriteText(dir_.File("d.VXP"), "[Corvane]\r\nSTR1=44\r\n");
  const ProcessRun diff = CliOnPort({"diff", dir_.File("d.VXP"), "--id", "3"});
  EXPECT_EQ(diff.status, 1) << Describe(diff);
  EXPECT_NE(diff.err.find("the block read is unstable"), std::string::npos) << diff.err;
  EXPECT_EQ(diff.out, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, SoundReadTest, ::testing::ValuesIn(kGarbles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
