// The flags word of each flow-control setting, the character time, and what the line settings
// become in termios.
#include <gtest/gtest.h>
#include <termios.h>

#include "core/serial/comm_x.h"
#include "core/serial/posix_line.h"

namespace tunedeck {
namespace {

// Table-driven checks of three calculations: the flow-control part of a DCB, the character time,
// and the termios that a DCB turns into. Flow rows go straight into FillFlowCtrl. Termios rows
// build a DCB, send it through FillFlowCtrl as well, then hand it to TermiosForDcb together with a
// terminal whose bits are already set wrongly, so clearing is tested as much as setting.
// Everything works on plain structs, so no device is opened.
struct FlowRow {
  TCommFlowCtrls flow;
  std::uint32_t flags;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside
// FlowRow; a failing row then shows its flow number instead of raw bytes.
void PrintTo(const FlowRow& r, std::ostream* os) {
  *os << "flow " << int(r.flow);
}

class FlowCtrlTest : public ::testing::TestWithParam<FlowRow> {};

// Both limits are a quarter of the queue size passed in: 2048 / 4 = 512, whatever the flow
// setting.
TEST_P(FlowCtrlTest, ReplacesTheWholeFlagsWordAndSetsBothLimits) {
  TCommDcb dcb;
  dcb.Flags = 0xFFFFFFFF;  // nothing of the old word survives
  FillFlowCtrl(dcb, GetParam().flow, 2048);
  EXPECT_EQ(dcb.Flags, GetParam().flags);
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 512);
}

// The last row casts 9 to the enum and expects the same word as cfcNone, so a value outside the
// other rows ends up as no flow control.
INSTANTIATE_TEST_SUITE_P(Rows, FlowCtrlTest,
                         ::testing::Values(FlowRow{cfcRtsCts, 0x2017}, FlowRow{cfcDtrDsr, 0x102B},
                                           FlowRow{cfcXonXoff, 0x1313},
                                           FlowRow{cfcHalfHigh, 0x0013},
                                           FlowRow{cfcHalfLow, 0x1013}, FlowRow{cfcNone, 0x1013},
                                           FlowRow{static_cast<TCommFlowCtrls>(9), 0x1013}));

// Integer division drops the fraction: 1003 / 4 = 250.75 gives 250, and -7 / 4 = -1.75 gives -1,
// which reads as 0xFFFF in an unsigned 16-bit field. Rounding down instead would give -2, or
// 0xFFFE.
TEST(FlowCtrlLimits, AreAQuarterOfTheInputQueueTruncatedTowardZero) {
  TCommDcb dcb;
  FillFlowCtrl(dcb, cfcNone, 1003);
  EXPECT_EQ(dcb.XonLim, 250);
  EXPECT_EQ(dcb.XoffLim, 250);
  FillFlowCtrl(dcb, cfcNone, -7);  // -1, kept in 16 bits
  EXPECT_EQ(dcb.XonLim, 0xFFFF);
}

// Ten bits count as one character, so 9600 is 960 characters a second and 1000 / 960 + 1 = 2. At
// 115200 the quotient is 0 and the added one keeps the result from being zero. Rate 0 gives the
// same 1001 as rate 10, because the divisor is at least 1.
TEST(CharTime, IsAThousandByTheCharRatePlusOne) {
  EXPECT_EQ(CommCharTime(9600), 2);
  EXPECT_EQ(CommCharTime(115200), 1);
  EXPECT_EQ(CommCharTime(300), 34);
  EXPECT_EQ(CommCharTime(10), 1001);
  EXPECT_EQ(CommCharTime(0), 1001);  // no division by zero below 10
}

// --- termios ---

struct TermiosRow {
  // Serves as the printed label and as the suffix of the generated test name, so it must be unique
  // among the rows and hold only characters GoogleTest accepts there.
  const char* name;
  std::uint8_t byte_size;
  std::uint8_t parity;
  std::uint8_t stop_bits;
  TCommFlowCtrls flow;
  tcflag_t cflag_set;    // these control bits must be set...
  tcflag_t cflag_clear;  // ...and these clear
  // A zero in any of the four masks asks nothing: the masked value is then 0 and equals the
  // expected 0.
  tcflag_t iflag_set;
  tcflag_t iflag_clear;
};

void PrintTo(const TermiosRow& r, std::ostream* os) {
  *os << r.name;
}

class TermiosForDcbTest : public ::testing::TestWithParam<TermiosRow> {
 protected:
  // A terminal found with every bit the settings decide already set: none may survive unasked.
  static termios Polluted() {
    termios t{};
    t.c_iflag = IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP;
    t.c_oflag = OPOST;
    t.c_cflag = PARENB | PARODD | CSTOPB | CRTSCTS | CS5 | HUPCL;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // The reverse of the 1 and 0 expected afterwards, so a conversion that leaves these two
    // entries alone fails.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
#ifdef CMSPAR
    t.c_cflag |= CMSPAR;
#endif
    ::cfsetispeed(&t, B300);
    ::cfsetospeed(&t, B300);
    return t;
  }
};

TEST_P(TermiosForDcbTest, SetsExactlyTheBitsTheSettingsAskFor) {
  const TermiosRow& row = GetParam();
  TCommDcb dcb;
  dcb.BaudRate = 115200;
  dcb.ByteSize = row.byte_size;
  dcb.Parity = row.parity;
  dcb.StopBits = row.stop_bits;
  FillFlowCtrl(dcb, row.flow, 2048);
  const std::optional<termios> t = TermiosForDcb(dcb, Polluted());
  // Stops the test on an empty result, since the lines below dereference it.
  ASSERT_TRUE(t);
  // Comparing with the whole mask demands every bit in it; a mere non-zero check would pass with
  // one bit of CS8 | PARENB.
  EXPECT_EQ(t->c_cflag & row.cflag_set, row.cflag_set);
  EXPECT_EQ(t->c_cflag & row.cflag_clear, 0u);
  EXPECT_EQ(t->c_iflag & row.iflag_set, row.iflag_set);
  EXPECT_EQ(t->c_iflag & row.iflag_clear, 0u);
  // Raw on every row, at the asked rate, with reads that never wait in the driver.
  EXPECT_EQ(::cfgetospeed(&*t), speed_t(B115200));
  EXPECT_EQ(::cfgetispeed(&*t), speed_t(B115200));
  EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t->c_oflag & OPOST, 0u);
  EXPECT_EQ(t->c_iflag & (ICRNL | INPCK | ISTRIP | IXANY), 0u);
  EXPECT_EQ(t->c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(t->c_cc[VMIN], 1);
  EXPECT_EQ(t->c_cc[VTIME], 0);
}

#ifndef CMSPAR
// Where the platform has no such bit, zero lets the rows compile and drops it from both masks; the
// Mark row then asks for the same parity bits as Odd.
#define CMSPAR 0
#endif

// Mark and Space differ only in PARODD, on top of PARENB and CMSPAR. One and a half stop bits has
// no termios bit of its own, so with 5 data bits it is expected as CSTOPB, the same bit that means
// two stop bits with 8.
INSTANTIATE_TEST_SUITE_P(
    Rows, TermiosForDcbTest,
    ::testing::Values(
        // The bus: 8 data bits, even parity, 1 stop bit, no flow control.
        TermiosRow{"Bus8E1", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcNone, CS8 | PARENB,
                   PARODD | CSTOPB | CRTSCTS | CMSPAR, 0, IXON | IXOFF},
        TermiosRow{"Odd", 8, dcb::kOddParity, dcb::kOneStopBit, cfcNone, CS8 | PARENB | PARODD,
                   CSTOPB | CRTSCTS | CMSPAR, 0, IXON | IXOFF},
        TermiosRow{"NoParity", 8, dcb::kNoParity, dcb::kOneStopBit, cfcNone, CS8,
                   PARENB | PARODD | CMSPAR, 0, 0},
        TermiosRow{"Mark", 8, dcb::kMarkParity, dcb::kOneStopBit, cfcNone, PARENB | PARODD | CMSPAR,
                   0, 0, 0},
        TermiosRow{"Space", 8, dcb::kSpaceParity, dcb::kOneStopBit, cfcNone, PARENB | CMSPAR,
                   PARODD, 0, 0},
        TermiosRow{"TwoStopBits", 8, dcb::kEvenParity, dcb::kTwoStopBits, cfcNone,
                   CS8 | PARENB | CSTOPB, PARODD, 0, 0},
        TermiosRow{"SevenData", 7, dcb::kEvenParity, dcb::kOneStopBit, cfcNone, CS7 | PARENB,
                   CSTOPB, 0, 0},
        TermiosRow{"FiveDataOneAndAHalfStop", 5, dcb::kNoParity, dcb::kOne5StopBits, cfcNone,
                   CSTOPB, PARENB, 0, 0},
        // Hardware handshake only for RTS/CTS: without CTS every write would stall.
        TermiosRow{"RtsCts", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcRtsCts, CRTSCTS | PARENB,
                   PARODD, 0, IXON | IXOFF},
        TermiosRow{"DtrDsr", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcDtrDsr, PARENB, CRTSCTS, 0,
                   IXON | IXOFF},
        TermiosRow{"XonXoff", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcXonXoff, PARENB, CRTSCTS,
                   IXON | IXOFF, 0},
        TermiosRow{"HalfHigh", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcHalfHigh, PARENB, CRTSCTS,
                   0, IXON | IXOFF},
        TermiosRow{"HalfLow", 8, dcb::kEvenParity, dcb::kOneStopBit, cfcHalfLow, PARENB, CRTSCTS, 0,
                   IXON | IXOFF}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from a zeroed termios, so both characters can only come from the DCB. They differ from
// each other, which also catches a swap of VSTART and VSTOP.
TEST(TermiosForDcb, CarriesTheXonAndXoffCharacters) {
  TCommDcb dcb;
  dcb.BaudRate = 9600;
  dcb.XonChar = 0x21;
  dcb.XoffChar = 0x23;
  const std::optional<termios> t = TermiosForDcb(dcb, termios{});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->c_cc[VSTART], 0x21);
  EXPECT_EQ(t->c_cc[VSTOP], 0x23);
}

}  // namespace
}  // namespace tunedeck
