// Live control against the virtual device: MOVE, stretch and speed from their scroll bars and
// edit boxes, free-mode polling, and one transaction at a time while events keep arriving.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/device_window.h"
#include "core/protocol/parameter_block.h"

namespace tunedeck {
namespace {

using namespace std::chrono_literals;
using testing::DeviceWindowTest;
using testing::Text;

// Pumps the event loop until `done` holds or `timeout` has passed; the result of `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  // A steady clock keeps the deadline right even if the system time is changed while waiting.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds returns true without
  // running any events.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // A local loop that quits after 10 ms lets timers and replies be handled, then returns here
    // for the next look at the condition.
    QEventLoop loop;
    QTimer::singleShot(10ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Drops the free-mode polls and keeps the order of the rest. How many polls fit into a test
// depends on timing, so a test can compare the other frames exactly.
std::vector<std::string> WithoutFree(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const std::string& f : frames) {
    if (f != "85 00 00") {
      out.push_back(f);
    }
  }
  return out;
}

// --- Scroll bars with an ID selected --------------------------------------------------------

struct ScrollCase {
  const char* name;
  // Pointers to members, because the cases are made without a form; the test applies them to its
  // own form with ->*.
  TScrollBar* TForm1::*bar;
  TEdit* TForm1::*edit;
  int start;  // set by the program first, which sends nothing
  TScrollCode code;
  // Matters for scPosition and scTrack. The other codes pass 0 and step from start or jump to an
  // end of the bar.
  int thumb;
  int position;
  const char* shown;
  // A MOVE frame carries ten times the bar position in two 7-bit halves: 900 gives 9000 = 70 x 128
  // + 40, hence 85 46 28. Stretch and speed go out as one byte after C5 01 or C5 02, so 126 is 7E.
  const char* frame;
};

// Test names, not object bytes, in failure messages.
void PrintTo(const ScrollCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveScrollTest : public DeviceWindowTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(LiveScrollTest, SendsTheProposedValueAndShowsIt) {
  const ScrollCase& c = GetParam();
  SelectId(5);
  TScrollBar* bar = form.get()->*c.bar;
  bar->SetPosition(c.start);
  form->Free->SetChecked(true);
  ASSERT_TRUE(form->Tch->Enabled());
  // Neither setting the bar nor ticking FREE sends anything by itself. A frame here would spoil
  // the exact comparison after the scroll.
  ASSERT_TRUE(Frames().empty());

  // The call returns after the transaction has ended, so the results can be checked without
  // pumping events.
  bar->UserScroll(c.code, c.thumb);

  EXPECT_EQ(Frames(), std::vector<std::string>{c.frame});
  EXPECT_EQ(bar->Position(), c.position);
  EXPECT_EQ(Text(form.get()->*c.edit), c.shown);
  // A live scroll ends free mode: both the tick box and the timer behind it must be off, or
  // polling would go on under a box that shows it as ended.
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
  EXPECT_FALSE(form->FScrollBusy);
  EXPECT_EQ(form->StatusText().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LiveScrollTest,
    ::testing::Values(ScrollCase{"MoveThumbReleasedAt900", &TForm1::Move, &TForm1::Move_E, 750,
                                 scPosition, 900, 900, "9000", "85 46 28"},
                      ScrollCase{"MoveThumbDraggedTo900", &TForm1::Move, &TForm1::Move_E, 750,
                                 scTrack, 900, 900, "9000", "85 46 28"},
                      ScrollCase{"MoveArrowRightFrom750", &TForm1::Move, &TForm1::Move_E, 750,
                                 scLineDown, 0, 751, "7510", "85 3A 56"},
                      ScrollCase{"MoveToTheEnd", &TForm1::Move, &TForm1::Move_E, 750, scBottom, 0,
                                 1150, "11500", "85 59 6C"},
                      ScrollCase{"MoveTroughLeftAtMinStaysAndSends3500", &TForm1::Move,
                                 &TForm1::Move_E, 350, scPageUp, 0, 350, "3500", "85 1B 2C"},
                      ScrollCase{"StretchArrowLeftFrom127", &TForm1::Stretch, &TForm1::Stretch_E,
                                 127, scLineUp, 0, 126, "126", "C5 01 7E"},
                      ScrollCase{"SpeedToTheStart", &TForm1::Speed, &TForm1::Speed_E, 127, scTop, 0,
                                 1, "1", "C5 02 01"},
                      ScrollCase{"SpeedTroughRightFrom64", &TForm1::Speed, &TForm1::Speed_E, 64,
                                 scPageDown, 0, 65, "65", "C5 02 41"}),
    [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

using LiveControlTest = DeviceWindowTest;

// With an ID chosen there is nothing to detect, so the end of a scroll puts no frame on the bus.
// With entry 0 the same code starts a full sync, as EndOfScrollWithDevice shows.
TEST_F(LiveControlTest, EndOfScrollWithAnIdSendsNothingButUnticksFree) {
  SelectId(5);
  form->Free->SetChecked(true);

  form->Move->UserScroll(scEndScroll);
  PumpFor(300ms);  // long enough for polls, were the timer still running

  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
  EXPECT_EQ(form->Move->Position(), 750);
  EXPECT_EQ(Text(form->Move_E), "7500");
}

// --- Scroll bars with "what number" ---------------------------------------------------------

struct DetectCase {
  const char* name;
  // When false, the device is silent for every frame, so the ID read itself fails and nothing
  // follows it.
  bool device_answers;
  TScrollCode code;
  int thumb;
  std::vector<std::string> frames;
  int position;
  const char* shown;
  // The list entry afterwards: 6 once the device has been detected, 0 when the list stays on "what
  // number".
  int id_index;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveScrollDetectTest : public DeviceWindowTest,
                             public ::testing::WithParamInterface<DetectCase> {};

TEST_P(LiveScrollDetectTest, DetectsTheDeviceBeforeSending) {
  const DetectCase& c = GetParam();
  // Entry 0 is what makes the scroll look for the device first; with another entry the frames
  // expected below would not appear.
  ASSERT_EQ(form->IdNumber->ItemIndex(), 0);
  if (!c.device_answers) {
    device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));
  }

  form->Move->UserScroll(c.code, c.thumb);

  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(form->Move->Position(), c.position);
  EXPECT_EQ(Text(form->Move_E), c.shown);
  EXPECT_EQ(form->IdNumber->ItemIndex(), c.id_index);
}

// The block is read twice in a sync: the editor takes it only when the two reads agree.
const std::vector<std::string> kSyncFrames = {"E0 00 00 00", "A5 01", "A5 02",
                                              "85 00 00",    "A5 00", "A5 00"};

// Gives seven frames: the six of the sync, then the one of the command that caused it. The order
// matters, because the command's value must go out after the read-back has overwritten the editor.
std::vector<std::string> SyncThen(const std::string& frame) {
  std::vector<std::string> frames = kSyncFrames;
  frames.push_back(frame);
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    WhatNumber, LiveScrollDetectTest,
    ::testing::Values(
        // The sync's read-back puts the device's 7500 into MOVE; the thumb's 900 then goes out.
        DetectCase{"ThumbWithDevice", true, scPosition, 900, SyncThen("85 46 28"), 900, "9000", 6},
        // Only the failed ID read goes out; the bar moves but its box keeps the old text.
        DetectCase{"ThumbWithoutDevice", false, scPosition, 900, {"E0 00 00 00"}, 900, "7500", 0},
        // Detection comes before the end-of-scroll test: a full sync, no position frame.
        DetectCase{"EndOfScrollWithDevice", true, scEndScroll, 0, kSyncFrames, 750, "7500", 6}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

// --- Edit boxes -----------------------------------------------------------------------------

struct MoveEnterCase {
  const char* name;
  // In the units of the box, ten times those of the bar. Typing 7555 moves the bar to 755, and the
  // box then shows 7550, the value that was really sent.
  const char* typed;
  int position;
  const char* shown;
  const char* frame;
};

void PrintTo(const MoveEnterCase& c, std::ostream* os) {
  *os << c.name;
}

class MoveEnterTest : public DeviceWindowTest,
                      public ::testing::WithParamInterface<MoveEnterCase> {};

TEST_P(MoveEnterTest, SendsTheValueTheBarTookAndUnticksFree) {
  const MoveEnterCase& c = GetParam();
  SelectId(5);
  form->Free->SetChecked(true);
  // Setting the text sends nothing; the single frame expected below comes from Enter.
  form->Move_E->SetText(QString::fromUtf8(c.typed));

  form->Move_E->UserEnter();

  EXPECT_EQ(Frames(), std::vector<std::string>{c.frame});
  EXPECT_EQ(form->Move->Position(), c.position);
  EXPECT_EQ(Text(form->Move_E), c.shown);
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
}

// The limits apply to the bar, 350 to 1150, so 20000 becomes 1150 and is sent as 11500 = 89 x 128
// + 108, or 59 6C. A leading $ marks hexadecimal: $2328 is 9000. Text that is no number falls back
// to the position in force, 750, and that is sent again.
INSTANTIATE_TEST_SUITE_P(
    Typed, MoveEnterTest,
    ::testing::Values(MoveEnterCase{"Truncates7555", "7555", 755, "7550", "85 3A 7E"},
                      MoveEnterCase{"ClampsAbove", "20000", 1150, "11500", "85 59 6C"},
                      MoveEnterCase{"ClampsBelow", "100", 350, "3500", "85 1B 2C"},
                      MoveEnterCase{"Negative", "-5", 350, "3500", "85 1B 2C"},
                      MoveEnterCase{"Hex", "$2328", 900, "9000", "85 46 28"},
                      MoveEnterCase{"LettersSendTheCurrentValue", "abc", 750, "7500", "85 3A 4C"}),
    [](const ::testing::TestParamInfo<MoveEnterCase>& info) {
      return std::string(info.param.name);
    });

struct LiveEnterCase {
  const char* name;
  TScrollBar* TForm1::*bar;
  TEdit* TForm1::*edit;
  const char* typed;
  // Expected both as the bar's position and as the text of the box, since these two are not scaled
  // like MOVE.
  int value;
  const char* frame;
};

void PrintTo(const LiveEnterCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveEnterTest : public DeviceWindowTest,
                      public ::testing::WithParamInterface<LiveEnterCase> {};

TEST_P(LiveEnterTest, ClampsSendsAndLeavesFreeAlone) {
  const LiveEnterCase& c = GetParam();
  SelectId(5);
  TScrollBar* bar = form.get()->*c.bar;
  TEdit* edit = form.get()->*c.edit;
  // 64 lies well away from both limits, so a fallback to the value in force cannot be mistaken for
  // clamping to 1 or 127.
  bar->SetPosition(64);
  form->Free->SetChecked(true);
  edit->SetText(QString::fromUtf8(c.typed));

  edit->UserEnter();

  EXPECT_EQ(Frames(), std::vector<std::string>{c.frame});
  EXPECT_EQ(bar->Position(), c.value);
  EXPECT_EQ(Text(edit), std::to_string(c.value));
  // Unlike Enter in the MOVE box, Enter for stretch or speed leaves free mode running.
  EXPECT_TRUE(form->Free->Checked());
  EXPECT_TRUE(form->Tch->Enabled());
  // Stops the timer, so that no poll starts while the fixture is taken down.
  form->Free->SetChecked(false);
}

// Zero is raised to 1 and 300 is cut to 127. 0x20 is read as hexadecimal and gives 32, which is 20
// again in the frame. Letters and an empty box send the 64 already in force.
INSTANTIATE_TEST_SUITE_P(
    Typed, LiveEnterTest,
    ::testing::Values(
        LiveEnterCase{"StretchZero", &TForm1::Stretch, &TForm1::Stretch_E, "0", 1, "C5 01 01"},
        LiveEnterCase{"Stretch300", &TForm1::Stretch, &TForm1::Stretch_E, "300", 127, "C5 01 7F"},
        LiveEnterCase{"StretchLetters", &TForm1::Stretch, &TForm1::Stretch_E, "abc", 64,
                      "C5 01 40"},
        LiveEnterCase{"StretchHex", &TForm1::Stretch, &TForm1::Stretch_E, "0x20", 32, "C5 01 20"},
        LiveEnterCase{"SpeedZero", &TForm1::Speed, &TForm1::Speed_E, "0", 1, "C5 02 01"},
        LiveEnterCase{"Speed300", &TForm1::Speed, &TForm1::Speed_E, "300", 127, "C5 02 7F"},
        LiveEnterCase{"SpeedLetters", &TForm1::Speed, &TForm1::Speed_E, "abc", 64, "C5 02 40"},
        LiveEnterCase{"SpeedEmpty", &TForm1::Speed, &TForm1::Speed_E, "", 64, "C5 02 40"}),
    [](const ::testing::TestParamInfo<LiveEnterCase>& info) {
      return std::string(info.param.name);
    });

// Only Enter sends: leaving a live box puts the value in force back into it.
TEST_P(LiveEnterTest, LeavingTheBoxSendsNothingAndShowsTheValueInForce) {
  // Runs over the same table as the Enter test but leaves value and frame unused: whatever was
  // typed, the box must go back to 64.
  const LiveEnterCase& c = GetParam();
  SelectId(5);
  TScrollBar* bar = form.get()->*c.bar;
  TEdit* edit = form.get()->*c.edit;
  bar->SetPosition(64);
  edit->SetText(QString::fromUtf8(c.typed));

  edit->UserExit();
  // Gives a send that was merely put off the time to show up in the log.
  PumpFor(50ms);

  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(bar->Position(), 64);
  EXPECT_EQ(Text(edit), "64");
}

TEST_F(LiveControlTest, LeavingTheMoveBoxSendsNothingAndShowsThePositionInForce) {
  SelectId(5);
  // 9000 is a value that Enter would accept, so its absence from the bus is due to leaving the box
  // and not to its being out of range.
  form->Move_E->SetText(QStringLiteral("9000"));
  form->Move_E->UserExit();
  PumpFor(50ms);
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(form->Move->Position(), 750);
  EXPECT_EQ(Text(form->Move_E), "7500");
}

TEST_F(LiveControlTest, KeysOtherThanEnterSendNothing) {
  SelectId(5);
  // The box is emptied first, so that the key typed next makes up its whole text.
  form->Stretch_E->SetText(QString());
  form->Stretch_E->UserKey(Qt::Key_5, QStringLiteral("5"));
  form->Speed_E->UserKey(Qt::Key_Left);
  form->Move_E->UserKey(Qt::Key_Escape);
  PumpFor(50ms);

  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Text(form->Stretch_E), "5");  // the key reached the box
  // Typing alone does not move the bar; the value in force is still 127.
  EXPECT_EQ(form->Stretch->Position(), 127);
}

// --- Free mode ------------------------------------------------------------------------------

TEST_F(LiveControlTest, FreePollsEvery100msWithTheFreeFrameAndShowsThePosition) {
  // Bar and box start at 900 and 9000, away from the 7500 in the scripted reply, so the values
  // checked at the end must have come from a poll.
  SelectId(5);
  form->Move->SetPosition(900);
  form->Move_E->SetText(QStringLiteral("9000"));
  // Reply bytes 4 and 5 are 3A 4C: 58 x 128 + 76 = 7500.
  device->InjectFault(Fault::ExactReply({0x85, 0x00, 0x00, 0x05, 0x3A, 0x4C}, Fault::kEveryFrame)
                          .OnlyFor(FrameKind::kFree));

  form->Free->SetChecked(true);
  PumpFor(1000ms);
  form->Free->SetChecked(false);

  const std::vector<std::string> frames = Frames();
  // About ten in a second; a loaded machine may drop ticks, but never adds any.
  EXPECT_GE(frames.size(), 3u);
  EXPECT_LE(frames.size(), 12u);
  for (const std::string& frame : frames) {
    EXPECT_EQ(frame, "85 00 00");
  }
  EXPECT_EQ(form->Move->Position(), 750);
  EXPECT_EQ(Text(form->Move_E), "7500");

  // The log is emptied so that the check sees just what was sent after FREE was unticked; 300 ms
  // would hold about three polls.
  device->ClearLog();
  PumpFor(300ms);
  EXPECT_TRUE(Frames().empty()) << "polling went on after FREE was unticked";
}

// The first tick finds entry 0 and sends the ID read alone, not the full sync that a scroll
// starts. Once the ID is known, the ticks send the free frame.
TEST_F(LiveControlTest, FreeWithWhatNumberDetectsOnTheFirstTickThenPolls) {
  form->Free->SetChecked(true);
  // Three frames are the ID read and at least two polls, enough to show that polling goes on after
  // the detection.
  ASSERT_TRUE(WaitFor([&] { return device->Log().size() >= 3; }));
  form->Free->SetChecked(false);
  PumpFor(50ms);

  const std::vector<std::string> frames = Frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], "E0 00 00 00");
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], "85 00 00");
  }
  EXPECT_EQ(form->IdNumber->ItemIndex(), 6);
}

// The single ID read in 500 ms, time for about five ticks, shows that a failed detection is not
// repeated. The box stays ticked although the timer has stopped, so the two must be checked apart.
TEST_F(LiveControlTest, FreeWithWhatNumberAndNoDeviceStopsTheTimerAndStaysTicked) {
  device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));

  form->Free->SetChecked(true);
  PumpFor(500ms);

  EXPECT_EQ(Frames(), std::vector<std::string>{"E0 00 00 00"});
  EXPECT_TRUE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
  EXPECT_EQ(form->IdNumber->ItemIndex(), 0);
}

// The opposite of the case above: with an ID chosen, an unanswered poll neither stops the timer
// nor leads to an ID read.
TEST_F(LiveControlTest, FreeWithAnIdAndNoDeviceKeepsPolling) {
  SelectId(5);
  device->InjectFault(Fault(FaultKind::kSilent, Fault::kEveryFrame));

  form->Free->SetChecked(true);
  // Waits for a number of frames rather than a fixed time, as polls without a reply may follow
  // each other more slowly.
  ASSERT_TRUE(WaitFor([&] { return device->Log().size() >= 3; }));
  EXPECT_TRUE(form->Tch->Enabled());
  form->Free->SetChecked(false);

  for (const std::string& f : Frames()) {
    EXPECT_EQ(f, "85 00 00");
  }
  // Polls that fail leave the last position shown as it was.
  EXPECT_EQ(Text(form->Move_E), "7500");
}

TEST_F(LiveControlTest, MovingTheThumbWhilePollingUnticksFreeAndSendsThePosition) {
  SelectId(5);
  form->Free->SetChecked(true);
  // At least two polls must have gone out, so that the scroll meets polling that is really under
  // way.
  ASSERT_TRUE(WaitFor([&] { return device->Log().size() >= 2; }));

  form->Move->UserScroll(scPosition, 900);
  // Counted as soon as the scroll returns; the same count 300 ms later means that the timer is no
  // longer sending.
  const std::size_t sent = Frames().size();
  PumpFor(300ms);

  const std::vector<std::string> frames = Frames();
  EXPECT_EQ(frames.size(), sent) << "a poll followed the move";
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), "85 46 28");
  // Apart from the polls the move went out exactly once.
  EXPECT_EQ(WithoutFree(frames), std::vector<std::string>{"85 46 28"});
  EXPECT_FALSE(form->Free->Checked());
  EXPECT_FALSE(form->Tch->Enabled());
  EXPECT_EQ(Text(form->Move_E), "9000");
}

// --- One transaction at a time --------------------------------------------------------------

// A device that takes its time, so that events can be fired while a transaction waits.
class SlowDeviceTest : public DeviceWindowTest {
 protected:
  void SetUp() override {
    device_options.latency = 30ms;
    // The counter is static and keeps its value from test to test, so it starts again here.
    // Counter and handler are ready before the base SetUp, so a refusal while the window is being
    // built counts as well.
    refused_ = 0;
    previous_handler_ = qInstallMessageHandler(&SlowDeviceTest::Catch);
    DeviceWindowTest::SetUp();
  }
  void TearDown() override {
    // The base class goes first, so messages from closing the window still pass through Catch;
    // then the earlier handler is put back.
    DeviceWindowTest::TearDown();
    qInstallMessageHandler(previous_handler_);
  }

  // The device never saw a frame begin before the previous reply had ended, nor a half frame,
  // and the window never had to refuse a transaction.
  void ExpectOneTransactionAtATime() const {
    const std::vector<FrameLogEntry> log = device->Log();
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_TRUE(log[i].complete) << "frame " << i << ": " << HexBytes(log[i].bytes);
    }
    ExpectFramesOneAtATime();
    EXPECT_EQ(refused_, 0) << "a transaction reached BusTransfer inside another one";
  }

  // Runs `action` once, from inside the first transaction that waits after this call.
  void DuringNextTransaction(std::function<void()> action) {
    // Looks every millisecond for FInTransaction, which can be seen from a timer because the
    // window handles events while it waits for a reply. With a latency of 30 ms the wait is long
    // enough to be met.
    auto* sniper = new QTimer(form.get());
    sniper->setInterval(1);
    QObject::connect(sniper, &QTimer::timeout, sniper, [this, sniper, action] {
      if (form->FInTransaction) {
        // Stopped before the action runs, because the action may itself handle events and would
        // otherwise be started again. deleteLater is needed as the timer is still delivering its
        // own signal.
        sniper->stop();
        sniper->deleteLater();
        action();
      }
    });
    sniper->start();
  }

  static void Catch(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A refusal is recognised by this word in the logged message, so the count depends on that
    // wording staying as it is.
    if (message.contains(QStringLiteral("refused"))) {
      ++refused_;
    }
    // Messages are passed on to the earlier handler, so counting does not hide them from the
    // test's output.
    if (previous_handler_ != nullptr) {
      previous_handler_(type, context, message);
    }
  }

  // Qt takes a plain function pointer with no data of its own, so the handler and what it uses
  // must be static.
  static inline int refused_ = 0;
  static inline QtMessageHandler previous_handler_ = nullptr;
};

TEST_F(SlowDeviceTest, ScrollDuringAnotherScrollsTransactionIsDropped) {
  SelectId(5);
  // Fires 5 ms into the 30 ms wait for the stretch reply. A scroll that meets a busy bus is
  // dropped, unlike Enter, which is held: the speed stays at 127 and HeldCount is 0.
  QTimer::singleShot(5ms, form.get(), [this] { form->Speed->UserScroll(scLineUp); });

  form->Stretch->UserScroll(scLineUp);

  EXPECT_EQ(Frames(), std::vector<std::string>{"C5 01 7E"});
  EXPECT_EQ(form->Stretch->Position(), 126);
  EXPECT_EQ(form->Speed->Position(), 127);
  EXPECT_EQ(Text(form->Speed_E), "127");
  EXPECT_EQ(form->Bus.HeldCount(), 0u);
  ExpectOneTransactionAtATime();
}

// The frames expected are the same as for a lone scroll with the device answering, so the second
// scroll must leave no trace on the bus.
TEST_F(SlowDeviceTest, ScrollDuringTheSyncOfAnotherScrollIsDropped) {
  // Fires during the ID read of the Move scroll's sync.
  QTimer::singleShot(5ms, form.get(), [this] { form->Stretch->UserScroll(scLineUp); });

  form->Move->UserScroll(scPosition, 900);

  EXPECT_EQ(Frames(), SyncThen("85 46 28"));
  EXPECT_EQ(Text(form->Move_E), "9000");
  // The stretch shows what the sync read back, not the dropped step.
  EXPECT_EQ(form->Stretch->Position(), device->Motion().stretch);
  // The expected value comes from the device, since the sync has replaced what the window showed
  // before.
  EXPECT_EQ(Text(form->Stretch_E), std::to_string(device->Motion().stretch));
  ExpectOneTransactionAtATime();
}

TEST_F(SlowDeviceTest, EnterKeysDuringAPollAreHeldAndRunAfterIt) {
  SelectId(5);
  // Set up before FREE is ticked, so the transaction it meets is the very first poll. The three
  // Enters then wait and run in the order in which they were pressed.
  DuringNextTransaction([this] {
    form->Stretch_E->SetText(QStringLiteral("50"));
    form->Stretch_E->UserEnter();
    form->Speed_E->SetText(QStringLiteral("60"));
    form->Speed_E->UserEnter();
    form->OFFSET_E->SetText(QStringLiteral("180"));
    form->OFFSET_E->UserEnter();
  });

  form->Free->SetChecked(true);
  // Polling goes on after them: none of the three unticks FREE.
  ASSERT_TRUE(WaitFor([&] { return BlockOffset(device->Block()) == 180 && Frames().size() >= 8; }));
  form->Free->SetChecked(false);
  PumpFor(100ms);

  // The wait above asks for eight frames as well as the offset, because the device already holds
  // 180 after the block write, before the read-back and the next poll.
  const std::vector<std::string> frames = Frames();
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(frames[0], "85 00 00");  // the poll they arrived in
  EXPECT_EQ(frames[1], "C5 01 32");
  EXPECT_EQ(frames[2], "C5 02 3C");
  EXPECT_EQ(frames[3], "A5 00");  // the block, read twice
  EXPECT_EQ(frames[4], "A5 00");
  // Compares just the first two bytes, five characters of text; the rest of the frame is the
  // contents of the block.
  EXPECT_EQ(frames[5].substr(0, 5), "C5 00");
  EXPECT_EQ(frames[6], "A5 00");  // and read back
  EXPECT_EQ(frames[7], "85 00 00");
  EXPECT_EQ(device->Motion().stretch, 50);
  EXPECT_EQ(device->Motion().speed, 60);
  EXPECT_EQ(BlockOffset(device->Block()), 180);
  EXPECT_EQ(Text(form->Stretch_E), "50");
  EXPECT_EQ(Text(form->Speed_E), "60");
  EXPECT_EQ(form->Offset(), 180);
  EXPECT_EQ(Text(form->OFFSET_E), "180");
  ExpectOneTransactionAtATime();
}

// An Enter that meets a busy bus is held, but a tick is skipped for good, since the next one does
// the same work. The events at 5, 10 and 15 ms all fall within the first 30 ms reply.
TEST_F(SlowDeviceTest, TicksAndEnterKeysDuringACommandAreSkippedAndHeld) {
  SelectId(5);
  form->Free->SetChecked(true);  // the timer runs; its ticks fall due during the commands below
  bool tick_met_busy_bus = false;
  QTimer::singleShot(5ms, form.get(), [&] {
    tick_met_busy_bus = form->Bus.Busy();
    // Called directly, so that a tick is sure to meet the busy bus whatever the timer's own
    // rhythm.
    form->Tch->Tick();
  });
  QTimer::singleShot(10ms, form.get(), [this] {
    form->Speed_E->SetText(QStringLiteral("60"));
    form->Speed_E->UserEnter();
  });
  QTimer::singleShot(15ms, form.get(), [this] {
    form->OFFSET_E->SetText(QStringLiteral("180"));
    form->OFFSET_E->UserEnter();
  });

  form->Stretch_E->SetText(QStringLiteral("50"));
  form->Stretch_E->UserEnter();  // runs at once; the others are held until it ends

  EXPECT_TRUE(tick_met_busy_bus);
  std::vector<std::string> frames = Frames();
  // One frame for the stretch, one for the speed and four for the offset. A poll among them would
  // mean that a tick had been held or had slipped in between; the count also shows that UserEnter
  // returns after the held commands have run.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], "C5 01 32");
  EXPECT_EQ(frames[1], "C5 02 3C");
  EXPECT_EQ(frames[2], "A5 00");  // the block, read twice
  EXPECT_EQ(frames[3], "A5 00");
  EXPECT_EQ(frames[4].substr(0, 5), "C5 00");
  EXPECT_EQ(frames[5], "A5 00");  // and read back
  // The offset command ran last, so its word is the one left in the status line.
  EXPECT_EQ(form->StatusText().toStdString(), "PROGRAM OK");
  EXPECT_EQ(BlockOffset(device->Block()), 180);

  // Polling takes up again afterwards.
  ASSERT_TRUE(WaitFor([&] { return Frames().size() >= 8; }));
  form->Free->SetChecked(false);
  PumpFor(100ms);
  frames = Frames();
  // The first six frames were checked above; from there on there must be nothing but polls.
  for (std::size_t i = 6; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], "85 00 00");
  }
  ExpectOneTransactionAtATime();
}

}  // namespace
}  // namespace tunedeck
