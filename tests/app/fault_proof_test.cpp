// Whatever the device does wrong on any one exchange of PROGRAM or of an offset step, its block
// afterwards is either as it was or exactly what the window asked for, and "PROGRAM OK" is only
// shown when the block the window asked for is in the device. The block a write is built on is
// read twice, and the two must agree: noise that reads like a block once is never written back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

enum class Operation : std::uint8_t { kProgram, kOffsetStep };

struct Exchange {
  const char* name;
  Operation operation;
  FrameKind frame;
};

constexpr Exchange kExchanges[] = {
    {"ProgramIdRead", Operation::kProgram, FrameKind::kIdRead},
    {"ProgramStretchRead", Operation::kProgram, FrameKind::kStretchRead},
    {"ProgramSpeedRead", Operation::kProgram, FrameKind::kSpeedRead},
    {"ProgramFree", Operation::kProgram, FrameKind::kFree},
    {"ProgramBlockRead", Operation::kProgram, FrameKind::kBlockRead},
    {"ProgramBlockWrite", Operation::kProgram, FrameKind::kBlockWrite},
    {"OffsetBlockRead", Operation::kOffsetStep, FrameKind::kBlockRead},
    {"OffsetBlockWrite", Operation::kOffsetStep, FrameKind::kBlockWrite},
};

constexpr FaultKind kFaults[] = {FaultKind::kSilent,  FaultKind::kShort, FaultKind::kLong,
                                 FaultKind::kGarbage, FaultKind::kLate,  FaultKind::kHangup,
                                 FaultKind::kDigits,  FaultKind::kLost};

class FaultProofTest : public testing::DeviceWindowTest,
                       public ::testing::WithParamInterface<std::tuple<Exchange, FaultKind>> {
 protected:
  void SetUp() override {
    // Paced like a real line, so the bytes of a long answer are still arriving when the next
    // exchange starts.
    device_options.pace = true;
    DeviceWindowTest::SetUp();
  }
};

TEST_P(FaultProofTest, BlockIsUnchangedOrAsAskedAndOkMeansAsAsked) {
  const auto& [exchange, fault] = GetParam();
  const ParameterBlock before = device->Block();
  ParameterBlock asked = before;
  if (exchange.operation == Operation::kProgram) {
    // Values the device does not hold, so a write shows.
    ParameterValues values = form->EditorValues();
    values.STR1 = 11;
    values.SAF = 99;
    values.UPLIM = 9000;
    form->SetEditorValues(values, /*with_offset=*/false);
    EncodeParameterValues(form->EditorValues(), asked);
  } else {
    SetBlockOffset(asked, BlockOffset(before) + 1);
  }
  ASSERT_NE(asked, before);

  device->InjectFault(Fault(fault).OnlyFor(exchange.frame));
  if (exchange.operation == Operation::kProgram) {
    form->PROGRAM_BTN->click();
  } else {
    form->OFFSET_INC->click();
  }
  // A late answer lands after its exchange has given up; nothing may come of it.
  PumpFor(250ms);

  const ParameterBlock after = device->Block();
  const bool ok = form->StatusText() == QStringLiteral("PROGRAM OK");
  const bool fails_before_write =
      exchange.frame != FrameKind::kBlockWrite &&
      (fault == FaultKind::kSilent || fault == FaultKind::kShort || fault == FaultKind::kLate ||
       fault == FaultKind::kHangup || fault == FaultKind::kLost);
  if (fails_before_write) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(after, before);
  }
  if (exchange.frame == FrameKind::kBlockRead) {
    // A block read that is spoilt in any way never agrees with the next: no write goes out.
    EXPECT_FALSE(ok);
    EXPECT_EQ(after, before);
    for (const FrameLogEntry& e : device->Log()) {
      EXPECT_NE(ClassifyFrame(e.bytes), FrameKind::kBlockWrite);
    }
  }
  EXPECT_TRUE(after == before || after == asked)
      << "device block:\n  " << HexBytes(Bytes(after.begin(), after.end()));
  if (ok) {
    EXPECT_EQ(after, asked);
  }
  if (!ok) {
    EXPECT_EQ(form->StatusText(), QStringLiteral("PROGRAM NG"));
  }
}

INSTANTIATE_TEST_SUITE_P(EachExchange, FaultProofTest,
                         ::testing::Combine(::testing::ValuesIn(kExchanges),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           std::string fault = FaultKindName(std::get<1>(info.param));
                           fault[0] = static_cast<char>(fault[0] - 'a' + 'A');
                           return std::string(std::get<0>(info.param).name) + fault;
                         });

}  // namespace
}  // namespace tunedeck

namespace tunedeck {
namespace {

// The block read twice; a spoilt first read (random digits, or bytes above 0F) disagrees with the
// second: "PROGRAM NG" and no block write. A device that truly holds bytes above 0F reads the
// same twice, and PROGRAM treats them as it always has.
enum class Noise : std::uint8_t { kDigits, kHighBytes, kHeld };

struct NoiseCase {
  const char* name;
  Operation operation;
  Noise noise;
};

class NoisyReadTest : public testing::DeviceWindowTest,
                      public ::testing::WithParamInterface<NoiseCase> {};

ParameterBlock WithHighBytes(ParameterBlock block) {
  block[40] = 0x8C;
  block[12] = 0x1F;  // SAF's high digit
  return block;
}

TEST_P(NoisyReadTest, AReadThatDoesNotAgreeIsNeverWrittenBack) {
  const NoiseCase& c = GetParam();
  SelectId(5);
  if (c.noise == Noise::kHeld) {
    device->SetBlock(WithHighBytes(device->Block()));
  }
  const ParameterBlock before = device->Block();
  switch (c.noise) {
    case Noise::kDigits:
      device->InjectFault(*ParseFault("digits:1"));
      break;
    case Noise::kHighBytes: {
      // Good echo, right length, a block with bytes above 0F: once.
      Bytes reply = BlockReadFrame(IndexForId(5));
      reply.push_back(0x25);
      reply.push_back(SUB_BLOCK);
      const ParameterBlock noisy = WithHighBytes(before);
      reply.insert(reply.end(), noisy.begin(), noisy.end());
      device->InjectFault(Fault::ExactReply(reply).OnlyFor(FrameKind::kBlockRead));
      break;
    }
    case Noise::kHeld:
      break;
  }
  if (c.operation == Operation::kProgram) {
    form->PROGRAM_BTN->click();
  } else {
    form->OFFSET_INC->click();
  }
  std::size_t writes = 0;
  for (const FrameLogEntry& e : device->Log()) {
    writes += ClassifyFrame(e.bytes) == FrameKind::kBlockWrite;
  }
  if (c.noise == Noise::kHeld) {
    EXPECT_EQ(form->StatusText(), QStringLiteral("PROGRAM OK"));
    EXPECT_EQ(writes, 1u);
    if (c.operation == Operation::kProgram) {
      // SAF's bytes 1F 0A decode to 250 (clamped) and go back split into digits.
      EXPECT_EQ(device->Block()[12], 0x0F);
      EXPECT_EQ(device->Block()[40], 0x8C);  // no field: back as read
    } else {
      EXPECT_EQ(BlockOffset(device->Block()), 171);
      EXPECT_EQ(device->Block()[12], 0x1F);
    }
  } else {
    EXPECT_EQ(form->StatusText(), QStringLiteral("PROGRAM NG"));
    EXPECT_EQ(writes, 0u);
    EXPECT_EQ(device->Block(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Noise, NoisyReadTest,
    ::testing::Values(NoiseCase{"ProgramDigits", Operation::kProgram, Noise::kDigits},
                      NoiseCase{"ProgramHighBytes", Operation::kProgram, Noise::kHighBytes},
                      NoiseCase{"ProgramHeldHighBytes", Operation::kProgram, Noise::kHeld},
                      NoiseCase{"OffsetDigits", Operation::kOffsetStep, Noise::kDigits},
                      NoiseCase{"OffsetHighBytes", Operation::kOffsetStep, Noise::kHighBytes},
                      NoiseCase{"OffsetHeldHighBytes", Operation::kOffsetStep, Noise::kHeld}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tunedeck
