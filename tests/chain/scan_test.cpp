// The scan against a chain of virtual servos.
#include "core/device/scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"
#include "support/bus_test.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;

// Generous, so a loaded machine never turns a present servo into an absent one.
constexpr std::chrono::microseconds kWait = 20ms;

class ScanTest : public testing::BusTest {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.ids = {1, 4, 9};
    options.chain = true;
    options.pace = false;
    Connect(options);
  }
  ScanResult Scan(std::vector<std::int32_t> ids = {}, bool blocks = false) {
    ScanOptions options;
    options.ids = std::move(ids);
    options.answer_wait = kWait;
    options.blocks = blocks;
    return ScanBus(*bus_, options);
  }
  static std::vector<std::int32_t> Ids(const ScanResult& r) {
    std::vector<std::int32_t> ids;
    for (const ScanFinding& f : r.found) {
      ids.push_back(f.id);
    }
    return ids;
  }
};

TEST_F(ScanTest, FindsExactlyTheServosWithTheirLiveValuesAndChangesNothing) {
  device_->SetLiveOf(4, 33, 44);
  device_->SetLiveOf(9, 127, 1);
  const std::vector<ServoState> before = device_->Servos();
  device_->ClearLog();
  const ScanResult r = Scan();
  EXPECT_FALSE(r.line_problem);
  EXPECT_EQ(r.asked, 32u);
  ASSERT_EQ(Ids(r), (std::vector<std::int32_t>{1, 4, 9}));
  for (const ScanFinding& f : r.found) {
    EXPECT_FALSE(f.shared) << f.id << ": " << f.why;
  }
  EXPECT_EQ(r.found[0].stretch, 60);
  EXPECT_EQ(r.found[1].stretch, 33);
  EXPECT_EQ(r.found[1].speed, 44);
  EXPECT_EQ(r.found[2].stretch, 127);
  EXPECT_EQ(r.found[2].speed, 1);
  // Only reads went out: no servo went limp or moved, and every block stayed.
  for (const FrameLogEntry& e : device_->Log()) {
    const std::optional<FrameKind> kind = ClassifyFrame(e.bytes);
    ASSERT_TRUE(kind);
    EXPECT_TRUE(*kind == FrameKind::kStretchRead || *kind == FrameKind::kSpeedRead)
        << HexBytes(e.bytes);
  }
  const std::vector<ServoState> after = device_->Servos();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].block, before[i].block);
    EXPECT_FALSE(after[i].motion.free);
  }
}

struct SharedCase {
  const char* name;
  std::function<void(VirtualDevice&)> spoil;  // makes ID 4 look like two devices
};

class SharedIdTest : public ScanTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedIdTest, IsFlaggedAndTheOthersStillCount) {
  GetParam().spoil(*device_);
  const ScanResult r = Scan();
  ASSERT_EQ(Ids(r), (std::vector<std::int32_t>{1, 4, 9}));
  EXPECT_FALSE(r.found[0].shared);
  EXPECT_TRUE(r.found[1].shared);
  EXPECT_FALSE(r.found[1].why.empty());
  EXPECT_FALSE(r.found[2].shared);
}

Fault AtFour(FaultKind kind, std::optional<FrameKind> only = std::nullopt) {
  Fault f(kind, Fault::kEveryFrame);
  f.id = 4;
  f.only = only;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SharedIdTest,
    ::testing::Values(
        SharedCase{"TwoServos",
                   [](VirtualDevice& d) { d.AddServo(4, VirtualDevice::DefaultBlock()); }},
        SharedCase{"TwoServosWithOtherValues",
                   [](VirtualDevice& d) {
                     d.DetachId(4);
                     d.AddServo(4, VirtualDevice::DefaultBlock());
                     d.SetLiveOf(4, 20, 20);
                     d.AddServo(4, VirtualDevice::DefaultBlock());
                   }},
        SharedCase{"Long", [](VirtualDevice& d) { d.InjectFault(AtFour(FaultKind::kLong)); }},
        SharedCase{"Short", [](VirtualDevice& d) { d.InjectFault(AtFour(FaultKind::kShort)); }},
        SharedCase{"SpeedReadShort",
                   [](VirtualDevice& d) {
                     d.InjectFault(AtFour(FaultKind::kShort, FrameKind::kSpeedRead));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that do not begin with the answer header of the ID asked: a late answer to an earlier
// frame, which lands while a later ID is asked, or noise. They never name a servo.
struct StrayCase {
  const char* name;
  Fault fault;
  std::vector<std::int32_t> found;
};

class StrayTest : public ScanTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayTest, NamesNoServoAndIsCounted) {
  device_->InjectFault(GetParam().fault);
  const ScanResult r = Scan();
  EXPECT_FALSE(r.line_problem);
  EXPECT_EQ(Ids(r), GetParam().found);
  for (const ScanFinding& f : r.found) {
    EXPECT_FALSE(f.shared) << f.id << ": " << f.why;
  }
  EXPECT_GT(r.StrayCount(), 0u);
  EXPECT_NE(r.StrayText().find("they name no servo"), std::string::npos) << r.StrayText();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StrayTest,
    ::testing::Values(
        // Servo 4 answers every frame 150 ms late: each answer lands while a later, absent ID
        // is asked, under servo 4's header.
        StrayCase{"LateEveryFrame", AtFour(FaultKind::kLate), {1, 9}},
        // Its first answer late: asked again, it answers; the late one comes later still.
        StrayCase{"LateOnce", *ParseFault("late:1@4"), {1, 4, 9}},
        StrayCase{"GarbageEveryFrame", AtFour(FaultKind::kGarbage), {1, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, ListensAfterTheLastIdOrAfterOneIdsAnswers) {
  // Servo 9 answers 150 ms late, after the last ID asked: only a listen sees it. A short wait,
  // so both asks of ID 9 end long before its answers come.
  device_->InjectFault(Fault(FaultKind::kLate, Fault::kEveryFrame).ForId(9));
  ScanOptions options;
  options.ids = {9, 1};
  options.answer_wait = 5ms;
  options.listen = kLateAnswerListen;
  const ScanResult past_the_last = ScanBus(*bus_, options);
  EXPECT_EQ(Ids(past_the_last), (std::vector<std::int32_t>{1}));
  ASSERT_FALSE(past_the_last.stray.empty());
  EXPECT_EQ(past_the_last.stray.back().id, -1);
  EXPECT_NE(past_the_last.StrayText().find("after the last ID"), std::string::npos);

  // The same late bytes right after the answers of ID 1: a second servo on it, late.
  options.listen_id = 1;
  const ScanResult after_one = ScanBus(*bus_, options);
  ASSERT_EQ(Ids(after_one), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(after_one.found[0].shared);
  EXPECT_NE(after_one.found[0].why.find("came late"), std::string::npos) << after_one.found[0].why;
}

TEST_F(ScanTest, AnEmptyBusIsEmptyAndCostsOnlyTheAnswerWaits) {
  device_->Detach();
  ScanOptions options;
  options.answer_wait = 2ms;
  const ScanResult r = ScanBus(*bus_, options);
  EXPECT_TRUE(r.Empty());
  EXPECT_FALSE(r.line_problem);
  EXPECT_EQ(r.asked, 32u);
  // Far below 32 receive time-outs of 100 ms: each absent ID waited from its echo only.
  EXPECT_LT(r.elapsed, 1600ms);
}

TEST_F(ScanTest, ALineWithoutEchoStopsTheScanForTheDoctor) {
  device_->InjectFault(Fault(FaultKind::kNoEcho, Fault::kEveryFrame));
  const ScanResult r = Scan();
  EXPECT_EQ(r.line_problem, FindingCode::kNoEcho);
  EXPECT_EQ(r.failed_id, 0);
  EXPECT_EQ(r.asked, 1u);

  // One lost echo is asked again, not taken for a broken line.
  device_->ClearFaults();
  device_->InjectFault(*ParseFault("no-echo:1@4"));
  const ScanResult again = Scan();
  EXPECT_FALSE(again.line_problem);
  EXPECT_EQ(Ids(again), (std::vector<std::int32_t>{1, 4, 9}));
}

// The words every front end gives a stopped scan: the ID it stopped at, the port when named.
TEST_F(ScanTest, AStoppedScanSaysWhereItStopped) {
  EXPECT_EQ(Scan({4}).StopText("/dev/ttyUSB0"), "");
  device_->InjectFault(Fault(FaultKind::kNoEcho, Fault::kEveryFrame));
  const ScanResult r = Scan({4, 9});
  EXPECT_EQ(r.StopText("/dev/ttyUSB0"), "the scan stopped at ID 4 on /dev/ttyUSB0: no-echo");
  EXPECT_EQ(r.StopText(), "the scan stopped at ID 4: no-echo");
}

TEST_F(ScanTest, AsksOnlyTheGivenIdsAndStopsWhenTold) {
  EXPECT_EQ(Ids(Scan({4, 5, 6})), (std::vector<std::int32_t>{4}));
  ScanOptions options;
  options.answer_wait = kWait;
  std::vector<std::int32_t> seen;
  options.on_id = [&](std::int32_t id, std::size_t done, std::size_t total) {
    seen.push_back(id);
    EXPECT_EQ(done, seen.size());
    EXPECT_EQ(total, 32u);
  };
  options.stopped = [&] { return seen.size() == 2; };
  const ScanResult r = ScanBus(*bus_, options);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(Ids(r), (std::vector<std::int32_t>{1}));
}

TEST_F(ScanTest, BlocksComeOnlyWhenSound) {
  ParameterBlock odd = VirtualDevice::DefaultBlock();
  odd[10] = 0x10;
  ParameterBlock mine = VirtualDevice::DefaultBlock();
  mine[40] = 0x02;
  device_->SetBlockOf(1, mine);
  device_->SetBlockOf(9, odd);
  const ScanResult r = Scan({1, 9}, true);
  ASSERT_EQ(Ids(r), (std::vector<std::int32_t>{1, 9}));
  ASSERT_TRUE(r.found[0].block);
  EXPECT_EQ(*r.found[0].block, mine);
  EXPECT_FALSE(r.found[1].block);
  EXPECT_NE(r.found[1].block_error.find("above 0F"), std::string::npos);
}

TEST(IdRange, ReadsListsAndRanges) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> ids;  // empty: refused
  };
  const Case cases[] = {
      {"7", {7}},
      {"0-3", {0, 1, 2, 3}},
      {"9,1,4", {1, 4, 9}},
      // An ID named twice is a slip, not a wish.
      {"9,1,4,4", {}},
      {"3-5,4", {}},
      {"1,1", {}},
      {"3-5,9,0", {0, 3, 4, 5, 9}},
      {"31", {31}},
      {"", {}},
      {"32", {}},
      {"-1", {}},
      {"5-3", {}},
      {"1,,2", {}},
      {"1-", {}},
      {"a", {}},
      {"1 ,2", {}},
      {"0x3", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto ids = ParseIdRange(c.text, error);
    if (c.ids.empty()) {
      EXPECT_FALSE(ids) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
    } else {
      ASSERT_TRUE(ids) << c.text << ": " << error;
      EXPECT_EQ(*ids, c.ids) << c.text;
    }
  }
  std::string error;
  EXPECT_EQ(ParseIdRange("0-31", error)->size(), 32u);
}

}  // namespace
}  // namespace tunedeck
