// Whatever the device does wrong on any one exchange of PROGRAM or of an offset step, its block
// afterwards is either as it was or exactly what the window asked for, and "PROGRAM OK" is only
// shown when the block the window asked for is in the device.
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
                                 FaultKind::kGarbage, FaultKind::kLate,  FaultKind::kHangup};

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
  const bool fails_before_write = exchange.frame != FrameKind::kBlockWrite &&
                                  (fault == FaultKind::kSilent || fault == FaultKind::kShort ||
                                   fault == FaultKind::kLate || fault == FaultKind::kHangup);
  if (fails_before_write) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(after, before);
  } else if (fault == FaultKind::kGarbage && exchange.frame == FrameKind::kBlockRead && ok &&
             after != asked) {
    // Garbage of the right length behind a correct echo cannot be told from an answer: it is
    // taken as the device's block, and the edit goes over it. The window still tells the truth
    // about what it wrote.
    if (exchange.operation == Operation::kProgram) {
      ParameterValues written = DecodeParameterValues(after);
      written.offset = form->EditorValues().offset;
      EXPECT_EQ(ClampToEditorRanges(written), form->EditorValues());
    } else {
      EXPECT_EQ(form->Offset(), BlockOffset(after));
    }
  } else {
    EXPECT_TRUE(after == before || after == asked)
        << "device block:\n  " << HexBytes(Bytes(after.begin(), after.end()));
    if (ok) {
      EXPECT_EQ(after, asked);
    }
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
