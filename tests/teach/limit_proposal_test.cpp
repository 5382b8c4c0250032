// The proposal rules and the range tracker, without a bus.
#include "core/teach/limit_proposal.h"

#include <gtest/gtest.h>

#include "core/teach/range_tracker.h"

namespace tunedeck {
namespace {

// Checks two pieces of limit teaching as plain calculations on numbers. Table cases feed an
// observed range and a margin through ProposeLimits and compare the limits, the two wider flags
// and the reason for a refusal. A further test turns proposals into the note that names limits
// held wider than taught. The last one feeds a RangeTracker by hand and reads back what it kept
// for each ID. No state passes from one test to the next.
ObservedRange Seen(std::int32_t min, std::int32_t present, std::int32_t max) {
  ObservedRange r;
  r.min = min;
  r.present = present;
  r.max = max;
  r.samples = 10;
  return r;
}

// One row of the table: what goes into ProposeLimits, then all that must come out. The limits and
// flags are checked for refused rows too, so these rows need real expected numbers, not
// placeholders.
struct ProposalCase {
  const char* name;
  ObservedRange observed;
  std::int32_t margin;
  // Expected after both steps, margin first and holding second: a range from 3000 with margin 100
  // gives 3100, which is then held to 3500.
  std::int32_t lwlim, uplim;
  // True where holding moved the limit outward from the taught one, as with 6600 held to 6000. A
  // limit held inward, 3100 to 3500, stays false.
  bool lwlim_wider, uplim_wider;
  const char* refusal;  // a word the reason holds; nullptr: accepted
};

class ProposalTable : public ::testing::TestWithParam<ProposalCase> {};

// The ID 7 has no part in the calculation; it is there to show that the proposal carries the ID it
// was given.
TEST_P(ProposalTable, ProposesHoldsAndRefuses) {
  const ProposalCase& c = GetParam();
  const LimitProposal p = ProposeLimits(7, c.observed, c.margin);
  EXPECT_EQ(p.id, 7);
  EXPECT_EQ(p.lwlim, c.lwlim);
  EXPECT_EQ(p.uplim, c.uplim);
  EXPECT_EQ(p.lwlim_wider, c.lwlim_wider);
  EXPECT_EQ(p.uplim_wider, c.uplim_wider);
  // An accepted proposal must have an empty reason, and a refused one must say why. The refusal is
  // matched by one word, so the rest of the sentence can be reworded without touching the table.
  if (c.refusal == nullptr) {
    EXPECT_TRUE(p.Writable()) << p.reason;
    EXPECT_EQ(p.reason, "");
  } else {
    EXPECT_FALSE(p.Writable());
    EXPECT_NE(p.reason.find(c.refusal), std::string::npos) << p.reason;
  }
}

// Needed width: 2 x margin + 500 (700 with the default margin).
INSTANTIATE_TEST_SUITE_P(
    Rules, ProposalTable,
    ::testing::Values(
        ProposalCase{"Inside", Seen(4000, 7500, 11000), 100, 4100, 10900, false, false, nullptr},
        ProposalCase{"OwnMargin", Seen(4000, 7500, 11000), 250, 4250, 10750, false, false, nullptr},
        ProposalCase{"NoMargin", Seen(4000, 4000, 11000), 0, 4000, 11000, false, false, nullptr},
        // Held narrower than taught: safe, not flagged.
        ProposalCase{"HeldNarrower", Seen(3000, 7500, 12000), 100, 3500, 11500, false, false,
                     nullptr},
        // Held wider than taught: the joint may travel past what the hand showed.
        ProposalCase{"LowerHeldWider", Seen(6500, 8500, 10000), 100, 6000, 9900, true, false,
                     nullptr},
        ProposalCase{"UpperHeldWider", Seen(5000, 6000, 7500), 100, 5100, 8000, false, true,
                     nullptr},
        ProposalCase{"BothHeldWider", Seen(6500, 7000, 7500), 100, 6000, 8000, true, true, nullptr},
        ProposalCase{"JustWideEnough", Seen(7000, 7300, 7700), 100, 6000, 8000, true, true,
                     nullptr},
        ProposalCase{"TooNarrow", Seen(7000, 7300, 7699), 100, 6000, 8000, true, true, "narrower"},
        ProposalCase{"TooNarrowForOwnMargin", Seen(5000, 5300, 5599), 50, 5050, 8000, false, true,
                     "narrower"},
        ProposalCase{"PresentOnLowerLimit", Seen(4000, 4100, 11000), 100, 4100, 10900, false, false,
                     nullptr},
        ProposalCase{"PresentOnUpperLimit", Seen(4000, 10900, 11000), 100, 4100, 10900, false,
                     false, nullptr},
        ProposalCase{"PresentBelow", Seen(4000, 4099, 11000), 100, 4100, 10900, false, false,
                     "outside"},
        ProposalCase{"PresentAtMax", Seen(4000, 11000, 11000), 100, 4100, 10900, false, false,
                     "outside"},
        // Holding decides "outside": a joint left below 6000 with the lower limit held there.
        ProposalCase{"PresentBelowHeldLimit", Seen(5900, 5950, 9000), 200, 6000, 8800, true, false,
                     "outside"},
        ProposalCase{"NothingSeen", ObservedRange{}, 100, 0, 0, false, false, "no position"}),
    [](const ::testing::TestParamInfo<ProposalCase>& info) { return info.param.name; });

// With the default margin of 100, a range of 6500 to 7500 is taught as 6600 and 7400 and held to
// 6000 and 8000, so both limits are named. The range 3000 to 12000 is held as well, but inward,
// and gives an empty note.
TEST(WiderNote, NamesEachLimitHeldWiderAndNothingElse) {
  EXPECT_EQ(WiderNote(ProposeLimits(1, Seen(4000, 7500, 11000))), "");
  EXPECT_EQ(WiderNote(ProposeLimits(1, Seen(3000, 7500, 12000))), "");
  EXPECT_EQ(WiderNote(ProposeLimits(1, Seen(6500, 7000, 7500))),
            "LIM_R (lower) held to 6000 (taught 6600), LIM_L (upper) held to 8000 (taught 7400): "
            "wider than taught");
  // The lower limit, 5000 + 100 = 5100, needs no holding, so the upper one stands alone in the
  // note.
  EXPECT_EQ(WiderNote(ProposeLimits(1, Seen(5000, 6000, 7500))),
            "LIM_L (upper) held to 8000 (taught 7400): wider than taught");
}

// Observe counts a position at once, without waiting for a neighbour to confirm it as Offer does.
TEST(RangeTracker, KeepsLowestHighestAndLatestPerIdUntilCleared) {
  RangeTracker tracker({4, 1});
  EXPECT_FALSE(tracker.Range(4).Seen());
  // The order matters: the last value, 6000, is neither the lowest nor the highest, so present
  // cannot be mistaken for either.
  for (const std::int32_t p : {7500, 5000, 9000, 6000}) {
    tracker.Observe(4, p);
  }
  tracker.Observe(1, 8000);
  // Misses are counted apart and leave the range at the one position seen, 8000.
  tracker.Miss(1);
  tracker.Miss(1);

  const ObservedRange four = tracker.Range(4);
  EXPECT_EQ(four.min, 5000);
  EXPECT_EQ(four.max, 9000);
  EXPECT_EQ(four.present, 6000);
  EXPECT_EQ(four.samples, 4);
  const ObservedRange one = tracker.Range(1);
  EXPECT_EQ(one.min, 8000);
  EXPECT_EQ(one.max, 8000);
  EXPECT_EQ(one.misses, 2);
  // The IDs come back in the order given to the constructor, not sorted.
  EXPECT_EQ(tracker.Ids(), (std::vector<std::int32_t>{4, 1}));

  // Clearing forgets the positions but keeps the list of IDs, so the same joints can be taught
  // again.
  tracker.Clear();
  EXPECT_EQ(tracker.Ids(), (std::vector<std::int32_t>{4, 1}));
  EXPECT_FALSE(tracker.Range(4).Seen());
  tracker.Observe(4, 9500);
  EXPECT_EQ(tracker.Range(4).min, 9500);  // not the 5000 from before the clear
  EXPECT_EQ(tracker.Range(4).max, 9500);

  tracker.Observe(9, 100);  // an ID seen first by a sample is tracked from then on
  EXPECT_EQ(tracker.Ids().back(), 9);
  // Asking about an ID that was never tracked gives an unseen range, not a failure.
  EXPECT_FALSE(tracker.Range(30).Seen());
}

}  // namespace
}  // namespace tunedeck
