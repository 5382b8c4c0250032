// Faults aimed at one servo, one row and one occurrence, on both wirings of the line.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "core/protocol/frames.h"
#include "sim/control.h"
#include "sim/raw_port.h"
#include "sim/virtual_device.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

// A chain of these IDs on the given wiring, unpaced, and the host end of its line.
class WiredChain {
 public:
  WiredChain(Wire wire, std::vector<std::int32_t> ids) {
    DeviceOptions options;
    options.ids = std::move(ids);
    options.chain = true;
    options.pace = false;
    options.wire = wire;
    options.late_by = 1s;  // far past the settle of Talk, even on a loaded machine
    device = std::make_unique<VirtualDevice>(options);
    port = std::make_unique<RawPort>(device->Start());
  }
  // The frame, then everything that comes back within a short settle.
  Bytes Talk(const Bytes& frame, std::size_t expected) {
    port->Drain(0ms);
    if (!port->Write(frame)) {
      return {};
    }
    // In turn: the order in which a call's arguments run is not fixed.
    Bytes got = port->Read(expected, 2000ms);
    return Cat(std::move(got), port->Drain(50ms));
  }
  ServoState Servo(std::int32_t id) const {
    for (const ServoState& s : device->Servos()) {
      if (s.id == id) {
        return s;
      }
    }
    ADD_FAILURE() << "no servo " << id;
    return {};
  }

  std::unique_ptr<VirtualDevice> device;
  std::unique_ptr<RawPort> port;
};

// A joint standing at 7500 answers 04 3A 4C (7500 = 0x3A * 128 + 0x4C).
const Bytes kStanding = {0x04, 0x3A, 0x4C};

class AimedFaultTest : public ::testing::TestWithParam<std::tuple<FaultKind, FrameKind, Wire>> {};

// How long the spoilt answer to ID 4 is.
std::size_t SpoiltLength(FaultKind kind) {
  switch (kind) {
    case FaultKind::kLong:
      return 5;
    case FaultKind::kShort:
      return 2;
    case FaultKind::kCollide:
      return 4;
    case FaultKind::kSecond:
      return 6;
    case FaultKind::kLate:
    case FaultKind::kLost:
      return 0;
    default:
      return 3;
  }
}

// What the spoilt answer to ID 4 is, when it is fixed; the random kinds are checked by shape.
Bytes SpoiltAnswer(FaultKind kind, Wire wire) {
  switch (kind) {
    case FaultKind::kLong:
      return Cat(kStanding, {0x7E, 0x7E});
    case FaultKind::kShort:
      return {0x04, 0x3A};
    case FaultKind::kCollide:
      // The answer over itself one byte later: 04, 04.3A, 3A.4C, 4C.
      return wire == Wire::kAnd ? Bytes{0x04, 0x00, 0x08, 0x4C} : Bytes{0x04, 0x3E, 0x7E, 0x4C};
    case FaultKind::kLate:
    case FaultKind::kLost:
      return {};
    default:
      ADD_FAILURE() << "no fixed answer";
      return {};
  }
}

// A position answer of ID 4 that is well formed and names a position other than 7500.
void ExpectFalsePosition(const Bytes& answer) {
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], 0x04);
  EXPECT_LT(answer[1], 0x80);
  EXPECT_LT(answer[2], 0x80);
  EXPECT_NE(answer, kStanding);
}

TEST_P(AimedFaultTest, SpoilsOnlyTheThirdFrameOfItsRowToItsServoWhichStillActs) {
  const auto [kind, row, wire] = GetParam();
  WiredChain chain(wire, {1, 4, 9});
  ASSERT_TRUE(chain.port->ok());
  // Speed 0: the joint takes every target but stays where it is, so each clean answer is known.
  for (const std::int32_t id : {1, 4, 9}) {
    ASSERT_TRUE(chain.device->SetLiveOf(id, 60, 0));
  }
  chain.device->InjectFault(Fault(kind).OnlyFor(row).ForId(4).At(3));

  const bool free_row = row == FrameKind::kFree;
  const auto frame_of = [&](std::int32_t id, int i) {
    return free_row ? FreeFrame(IndexForId(id)) : PositionFrame(IndexForId(id), 8000 + 100 * i);
  };
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // The other row, and the other servos, pass the fault by and do not count toward it.
    const Frame other_row =
        free_row ? PositionFrame(IndexForId(4), 7000) : FreeFrame(IndexForId(4));
    EXPECT_EQ(chain.Talk(other_row, 6), Cat(other_row, kStanding));
    EXPECT_EQ(chain.Servo(4).motion.free, !free_row);
    for (const std::int32_t id : {1, 9}) {
      const Frame f = frame_of(id, i);
      EXPECT_EQ(chain.Talk(f, 6), Cat(f, {static_cast<std::uint8_t>(id), 0x3A, 0x4C}));
    }

    const Frame frame = frame_of(4, i);
    const Bytes got = chain.Talk(frame, 3 + (i == 3 ? SpoiltLength(kind) : 3));
    ASSERT_GE(got.size(), frame.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), frame) << "the echo is the line's own";
    const Bytes answer(got.begin() + 3, got.end());
    if (i != 3) {
      EXPECT_EQ(answer, kStanding);
    } else if (kind == FaultKind::kGarbage) {
      EXPECT_EQ(answer.size(), 3u);
      EXPECT_NE(answer, kStanding);
    } else if (kind == FaultKind::kDigits) {
      ExpectFalsePosition(answer);
    } else if (kind == FaultKind::kSecond) {
      ASSERT_EQ(answer.size(), 6u);
      EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 3), kStanding);
      ExpectFalsePosition(Bytes(answer.begin() + 3, answer.end()));
    } else {
      EXPECT_EQ(answer, SpoiltAnswer(kind, wire));
    }
    if (i == 3 && kind == FaultKind::kLate) {
      EXPECT_EQ(chain.port->Read(3, 5000ms), kStanding);
    }
    if (i == 3 && kind == FaultKind::kLost) {
      EXPECT_FALSE(chain.device->Log().back().answered);
    }
    // Spoilt or not, the servo acted on the frame as a real one would.
    const ServoState servo = chain.Servo(4);
    EXPECT_EQ(servo.motion.free, free_row);
    if (!free_row) {
      EXPECT_EQ(servo.motion.target, 8000 + 100 * i);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<AimedFaultTest::ParamType>& info) {
  const auto [kind, row, wire] = info.param;
  std::string name = std::string(FaultKindName(kind)) + "_" + FaultRowName(row) +
                     (wire == Wire::kAnd ? "_And" : "_Or");
  for (char& c : name) {
    if (c == '-') {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    KindsRowsWirings, AimedFaultTest,
    ::testing::Combine(::testing::Values(FaultKind::kGarbage, FaultKind::kDigits,
                                         FaultKind::kSecond, FaultKind::kCollide, FaultKind::kLong,
                                         FaultKind::kShort, FaultKind::kLate, FaultKind::kLost),
                       ::testing::Values(FrameKind::kPosition, FrameKind::kFree),
                       ::testing::Values(Wire::kAnd, Wire::kOr)),
    CaseName);

// Answers that meet on the line: the ID read reaching every servo, and two servos on one ID.
struct WiringCase {
  const char* name;
  Wire wire;
  std::vector<std::int32_t> ids;
  Bytes frame;
  Bytes line;  // what comes back, echo included
};

class WiringTest : public ::testing::TestWithParam<WiringCase> {};

TEST_P(WiringTest, AnswersMeetingOnTheLineCombineByteOnByte) {
  const WiringCase& c = GetParam();
  WiredChain chain(c.wire, c.ids);
  ASSERT_TRUE(chain.port->ok());
  EXPECT_EQ(chain.Talk(c.frame, c.line.size()), c.line);
}

// The stretch read's answer 24 01 3C over itself one byte later: 24, 24.01, 01.3C, 3C.
INSTANTIATE_TEST_SUITE_P(
    Wirings, WiringTest,
    ::testing::Values(
        // E1.E4.E9: AND reads as ID 0, OR as ID 13; neither is on the line.
        WiringCase{"IdReadAnd", Wire::kAnd, {1, 4, 9}, IdReadFrame(), Cat(IdReadFrame(), {0xE0})},
        WiringCase{"IdReadOr", Wire::kOr, {1, 4, 9}, IdReadFrame(), Cat(IdReadFrame(), {0xED})},
        // 2 and 3 read as one of them: 2 under AND, 3 under OR.
        WiringCase{"PairAnd", Wire::kAnd, {2, 3}, IdReadFrame(), Cat(IdReadFrame(), {0xE2})},
        WiringCase{"PairOr", Wire::kOr, {2, 3}, IdReadFrame(), Cat(IdReadFrame(), {0xE3})},
        WiringCase{"SharedIdAnd",
                   Wire::kAnd,
                   {1, 4, 4},
                   StretchReadFrame(IndexForId(4)),
                   Cat(StretchReadFrame(IndexForId(4)), {0x24, 0x00, 0x00, 0x3C})},
        WiringCase{"SharedIdOr",
                   Wire::kOr,
                   {1, 4, 4},
                   StretchReadFrame(IndexForId(4)),
                   Cat(StretchReadFrame(IndexForId(4)), {0x24, 0x25, 0x3D, 0x3C})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AimedFault, TheOccurrenceCountsAnsweredFramesOnlyAndAnEveryFrameFaultRunsOnFromIt) {
  WiredChain chain(Wire::kAnd, {1, 4});
  ASSERT_TRUE(chain.port->ok());
  // From the 2nd stretch read of ID 4 on, every one is short; a frame to an ID nobody holds is
  // not answered, so it does not count.
  chain.device->InjectFault(*ParseFault("short@4/stretch-read#2"));
  const Frame to_four = StretchReadFrame(IndexForId(4));
  EXPECT_EQ(chain.Talk(StretchReadFrame(IndexForId(7)), 2).size(), 2u);
  EXPECT_EQ(chain.Talk(to_four, 5).size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chain.Talk(to_four, 4).size(), 4u);
  }
  EXPECT_EQ(chain.Talk(StretchReadFrame(IndexForId(1)), 5).size(), 5u);

  // Through the control commands, as a test driving the program would aim one.
  EXPECT_EQ(RunControlCommand(*chain.device, "fault clear"), "ok");
  EXPECT_EQ(chain.Talk(to_four, 5).size(), 5u);
  EXPECT_EQ(RunControlCommand(*chain.device, "fault long:1@4/stretch-read#2"), "ok");
  EXPECT_EQ(RunControlCommand(*chain.device, "fault long:1/free"), "ok");
  EXPECT_EQ(RunControlCommand(*chain.device, "fault long/speed-write/"),
            "error: bad fault: long/speed-write/");
  EXPECT_EQ(chain.Talk(to_four, 5).size(), 5u);
  EXPECT_EQ(chain.Talk(to_four, 7).size(), 7u);
  EXPECT_EQ(chain.Talk(to_four, 5).size(), 5u);
}

}  // namespace
}  // namespace tunedeck
