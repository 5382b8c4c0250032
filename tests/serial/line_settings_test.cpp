// The flags word of each flow-control setting, and the character time.
#include <gtest/gtest.h>

#include "core/serial/comm_x.h"

namespace tunedeck {
namespace {

struct FlowRow {
  TCommFlowCtrls flow;
  std::uint32_t flags;
};

void PrintTo(const FlowRow& r, std::ostream* os) {
  *os << "flow " << int(r.flow);
}

class FlowCtrlTest : public ::testing::TestWithParam<FlowRow> {};

TEST_P(FlowCtrlTest, ReplacesTheWholeFlagsWordAndSetsBothLimits) {
  TCommDcb dcb;
  dcb.Flags = 0xFFFFFFFF;  // nothing of the old word survives
  FillFlowCtrl(dcb, GetParam().flow, 2048);
  EXPECT_EQ(dcb.Flags, GetParam().flags);
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 512);
}

INSTANTIATE_TEST_SUITE_P(Rows, FlowCtrlTest,
                         ::testing::Values(FlowRow{cfcRtsCts, 0x2017}, FlowRow{cfcDtrDsr, 0x102B},
                                           FlowRow{cfcXonXoff, 0x1313},
                                           FlowRow{cfcHalfHigh, 0x0013},
                                           FlowRow{cfcHalfLow, 0x1013}, FlowRow{cfcNone, 0x1013},
                                           FlowRow{static_cast<TCommFlowCtrls>(9), 0x1013}));

TEST(FlowCtrlLimits, AreAQuarterOfTheInputQueueTruncatedTowardZero) {
  TCommDcb dcb;
  FillFlowCtrl(dcb, cfcNone, 1003);
  EXPECT_EQ(dcb.XonLim, 250);
  EXPECT_EQ(dcb.XoffLim, 250);
  FillFlowCtrl(dcb, cfcNone, -7);  // -1, kept in 16 bits
  EXPECT_EQ(dcb.XonLim, 0xFFFF);
}

TEST(CharTime, IsAThousandByTheCharRatePlusOne) {
  EXPECT_EQ(CommCharTime(9600), 2);
  EXPECT_EQ(CommCharTime(115200), 1);
  EXPECT_EQ(CommCharTime(300), 34);
  EXPECT_EQ(CommCharTime(10), 1001);
  EXPECT_EQ(CommCharTime(0), 1001);  // no division by zero below 10
}

}  // namespace
}  // namespace tunedeck
