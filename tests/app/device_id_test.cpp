// The ID list's close-up and WRITE against the virtual device: detection, the ID write and its
// pause, the four read-backs and how far a failing sync gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/device_window.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The read-backs of a sync under ID 5, in their order: the block is read twice, and taken only
// when the two reads agree.
const Strings kReadBacks5 = {"A5 01", "A5 02", "85 00 00", "A5 00", "A5 00"};

Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DeviceIdTest : public testing::DeviceWindowTest {
 protected:
  // A device whose live values, position and block all differ from what the window shows at
  // start, so every read-back leaves a visible trace.
  void SetUp() override {
    DeviceWindowTest::SetUp();
    device->SetLive(33, 44);
    device->SetPosition(9000);
    ParameterBlock block = VirtualDevice::DefaultBlock();
    block[2] = 0x05;  // STR1 stored 80: shown 40
    block[3] = 0x00;
    block[54] = 0x0C;  // offset 200
    block[55] = 0x08;
    device->SetBlock(block);
  }

  std::string Status() const { return form->StatusText().toStdString(); }
  std::string Text(const TEdit* edit) const { return edit->Text().toStdString(); }

  // What the window shows of each read-back: stretch, speed, position, then the block.
  Strings Shown() const {
    return {Text(form->Stretch_E), Text(form->Speed_E), Text(form->Move_E), Text(form->STR1_E),
            Text(form->OFFSET_E)};
  }
  const Strings kStartShown = {"127", "127", "7500", "60", "170"};
  const Strings kDeviceShown = {"33", "44", "9000", "40", "200"};
};

TEST_F(DeviceIdTest, CloseUpOnWhatNumberDetectsTheIdAndReadsBackUnderIt) {
  form->Free->SetChecked(true);
  form->IdNumber->UserCloseUp(0);

  EXPECT_EQ(Frames(), Concat({"E0 00 00 00"}, kReadBacks5));
  EXPECT_EQ(Status(), "ID OK");
  EXPECT_EQ(form->IdNumber->ItemIndex(), IndexForId(5));
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_EQ(Shown(), kDeviceShown);
  EXPECT_EQ(form->Move->Position(), 900);
  EXPECT_EQ(form->Offset(), 200);

  // Closing the list again on the same entry repeats the sync, without detection now.
  device->ClearLog();
  form->IdNumber->UserCloseUp();
  EXPECT_EQ(Frames(), kReadBacks5);
  EXPECT_EQ(Status(), "ID OK");
}

TEST_F(DeviceIdTest, AnIdAnswerNoDeviceSendsIsSettledByTheCensus) {
  // 0x25 is no servo's answer (an ID read answer has its top three bits set): noise, or answers
  // met on the line. Its low five bits name no one; the census asks every ID.
  device->InjectFault(
      Fault::ExactReply({0xE0, 0x00, 0x00, 0x00, 0x25}).OnlyFor(FrameKind::kIdRead));
  form->IdNumber->UserCloseUp(0);
  EXPECT_EQ(form->IdNumber->currentText().toStdString(), "5");
  EXPECT_EQ(Status(), "ID OK");
  const Strings frames = Frames();
  ASSERT_GT(frames.size(), 1 + kReadBacks5.size());
  EXPECT_EQ(frames.front(), "E0 00 00 00");
  for (const char* asked : {"A0 01", "BF 01"}) {
    EXPECT_NE(std::find(frames.begin(), frames.end(), asked), frames.end()) << asked;
  }
  EXPECT_EQ(Strings(frames.end() - static_cast<std::ptrdiff_t>(kReadBacks5.size()), frames.end()),
            kReadBacks5);
}

TEST_F(DeviceIdTest, CloseUpWithNoDeviceSendsOneIdReadAndKeepsWhatNumber) {
  device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  form->IdNumber->UserCloseUp(0);
  EXPECT_EQ(Frames(), Strings{"E0 00 00 00"});
  EXPECT_EQ(Status(), "ID NG");
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex);
  EXPECT_EQ(Shown(), kStartShown);
}

TEST_F(DeviceIdTest, WithThePortClosedEveryIdCommandFailsWithoutTraffic) {
  form->CommPort->UserCloseUp(0);
  ASSERT_EQ(Status(), "COM OFF");
  form->IdNumber->UserCloseUp(0);
  EXPECT_EQ(Status(), "ID NG");
  SelectId(5);
  form->Button1->click();
  EXPECT_EQ(Status(), "ID NG");
  EXPECT_EQ(form->IdNumber->ItemIndex(), kNoIdIndex) << "an ID write without an answer";
  EXPECT_TRUE(Frames().empty());
}

// A sync stops at its first failing step; what the steps before it showed stays.
struct SyncStopCase {
  const char* name;
  std::optional<FrameKind> failing;  // none: every step succeeds
  std::size_t steps_done;            // read-backs that succeed before it
};

class SyncStopTest : public DeviceIdTest, public ::testing::WithParamInterface<SyncStopCase> {};

TEST_P(SyncStopTest, StopsAtTheFirstFailureAndKeepsEarlierValues) {
  const SyncStopCase& c = GetParam();
  if (c.failing) {
    device->InjectFault(Fault(FaultKind::kSilent).OnlyFor(*c.failing));
  }
  SelectId(5);
  form->IdNumber->UserCloseUp();

  const std::size_t sent = c.failing ? c.steps_done + 1 : kReadBacks5.size();
  EXPECT_EQ(Frames(), Strings(kReadBacks5.begin(), kReadBacks5.begin() + sent));
  EXPECT_EQ(Status(), c.failing ? "ID NG" : "ID OK");
  Strings expected = kStartShown;
  for (std::size_t i = 0; i < c.steps_done; ++i) {
    expected[i] = kDeviceShown[i];
  }
  if (c.steps_done == 4) {
    expected[4] = kDeviceShown[4];  // the block holds STR1 and the offset
  }
  EXPECT_EQ(Shown(), expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, SyncStopTest,
                         ::testing::Values(SyncStopCase{"Stretch", FrameKind::kStretchRead, 0},
                                           SyncStopCase{"Speed", FrameKind::kSpeedRead, 1},
                                           SyncStopCase{"Position", FrameKind::kFree, 2},
                                           SyncStopCase{"Block", FrameKind::kBlockRead, 3},
                                           SyncStopCase{"None", std::nullopt, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The read-backs show what their bar holds after clamping.
struct ReadBackCase {
  const char* name;
  FrameKind row;
  Bytes reply;  // echo included
  TScrollBar* TForm1::*bar;
  TEdit* TForm1::*edit;
  int position;
  const char* shown;
};

class ReadBackClampTest : public DeviceIdTest,
                          public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackClampTest, ShowsTheClampedValue) {
  const ReadBackCase& c = GetParam();
  device->InjectFault(Fault::ExactReply(c.reply).OnlyFor(c.row));
  SelectId(5);
  form->IdNumber->UserCloseUp();
  EXPECT_EQ(Status(), "ID OK");
  EXPECT_EQ((form.get()->*c.bar)->Position(), c.position);
  EXPECT_EQ(Text(form.get()->*c.edit), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadBackClampTest,
                         ::testing::Values(ReadBackCase{"StretchZero",
                                                        FrameKind::kStretchRead,
                                                        {0xA5, 0x01, 0x25, 0x01, 0x00},
                                                        &TForm1::Stretch,
                                                        &TForm1::Stretch_E,
                                                        1,
                                                        "1"},
                                           ReadBackCase{"Stretch200",
                                                        FrameKind::kStretchRead,
                                                        {0xA5, 0x01, 0x25, 0x01, 200},
                                                        &TForm1::Stretch,
                                                        &TForm1::Stretch_E,
                                                        127,
                                                        "127"},
                                           ReadBackCase{"SpeedZero",
                                                        FrameKind::kSpeedRead,
                                                        {0xA5, 0x02, 0x25, 0x02, 0x00},
                                                        &TForm1::Speed,
                                                        &TForm1::Speed_E,
                                                        1,
                                                        "1"},
                                           ReadBackCase{"Speed200",
                                                        FrameKind::kSpeedRead,
                                                        {0xA5, 0x02, 0x25, 0x02, 200},
                                                        &TForm1::Speed,
                                                        &TForm1::Speed_E,
                                                        127,
                                                        "127"},
                                           // 7503: the bar takes 750, the box shows it times 10.
                                           ReadBackCase{"Position7503",
                                                        FrameKind::kFree,
                                                        {0x85, 0x00, 0x00, 0x05, 0x3A, 0x4F},
                                                        &TForm1::Move,
                                                        &TForm1::Move_E,
                                                        750,
                                                        "7500"},
                                           ReadBackCase{"PositionZero",
                                                        FrameKind::kFree,
                                                        {0x85, 0x00, 0x00, 0x05, 0x00, 0x00},
                                                        &TForm1::Move,
                                                        &TForm1::Move_E,
                                                        350,
                                                        "3500"},
                                           ReadBackCase{"PositionTop",
                                                        FrameKind::kFree,
                                                        {0x85, 0x00, 0x00, 0x05, 0x7F, 0x7F},
                                                        &TForm1::Move,
                                                        &TForm1::Move_E,
                                                        1150,
                                                        "11500"}),
                         [](const auto& info) { return std::string(info.param.name); });

// WRITE with ID 3 chosen, and the device's three ways of answering the ID write.
struct WriteCase {
  const char* name;
  std::optional<Fault> fault;
  Strings frames;
  const char* status;
  int index_after;
};

class WriteTest : public DeviceIdTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, AnswersDecideTheReadBackAndTheList) {
  const WriteCase& c = GetParam();
  if (c.fault) {
    device->InjectFault(*c.fault);
  }
  SelectId(3);
  form->Free->SetChecked(true);
  form->Button1->click();

  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(form->IdNumber->ItemIndex(), c.index_after);
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_TRUE(form->FIdWrite);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteTest,
    ::testing::Values(WriteCase{"Confirmed",
                                std::nullopt,
                                {"E3 01 01 01", "A3 01", "A3 02", "83 00 00", "A3 00", "A3 00"},
                                "ID OK",
                                IndexForId(3)},
                      WriteCase{"OtherHeaderAnswered",
                                Fault::ExactReply({0xE3, 0x01, 0x01, 0x01, 0xE0}),
                                {"E3 01 01 01"},
                                "ID NG",
                                IndexForId(3)},
                      WriteCase{"NoAnswer",
                                Fault(FaultKind::kSilent, Fault::kEveryFrame),
                                {"E3 01 01 01"},
                                "ID NG",
                                kNoIdIndex}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceIdTest, AConfirmedIdWritePausesBeforeTheReadBacksUnderTheNewId) {
  SelectId(3);
  form->Button1->click();
  ASSERT_EQ(Status(), "ID OK");
  EXPECT_EQ(device->Id(), 3);
  EXPECT_EQ(Shown(), kDeviceShown);
  const std::vector<FrameLogEntry> log = device->Log();
  ASSERT_EQ(log.size(), 6u);
  ASSERT_TRUE(log[0].reply_end.has_value());
  // The window holds still for the device to store its ID: the next frame comes no sooner.
  EXPECT_GE(log[1].first_byte - *log[0].reply_end, 500ms);
}

TEST_F(DeviceIdTest, WriteWithWhatNumberOnlyDetectsAndACloseUpEndsTheWriting) {
  form->Button1->click();
  EXPECT_EQ(Frames(), Concat({"E0 00 00 00"}, kReadBacks5)) << "no ID write without an ID";
  EXPECT_EQ(Status(), "ID OK");
  EXPECT_TRUE(form->FIdWrite);

  // Still writing: WRITE again, now with the detected ID chosen, writes it.
  device->ClearLog();
  form->Button1->click();
  EXPECT_EQ(Frames(), Concat({"E5 01 01 01"}, kReadBacks5));
  EXPECT_EQ(Status(), "ID OK");

  // Closing the list clears the flag: a plain read-back.
  device->ClearLog();
  form->IdNumber->UserCloseUp();
  EXPECT_FALSE(form->FIdWrite);
  EXPECT_EQ(Frames(), kReadBacks5);
}

}  // namespace
}  // namespace tunedeck
