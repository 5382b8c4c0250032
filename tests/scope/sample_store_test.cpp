// The sample store: time from the first sample after a clear, the extremes, and the CSV file.
#include "scope/sample_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tunedeck {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(SampleStoreTest, TimesStartAtTheFirstSampleAfterAClear) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now() + std::chrono::seconds(100);
  store.Add({t0, 1, 7000});
  store.Add({t0 + milliseconds(250), 4, 5000});
  store.Add({t0 + milliseconds(251), 1, 7004});
  store.Add({t0 + milliseconds(260), 4, 5010});
  store.Add({t0 + milliseconds(1500), 1, 9000});
  store.Add({t0 + milliseconds(1502), 1, 9000});
  // ID 1's first sample was 251 ms before the one after it: too far apart to confirm each other.
  ASSERT_EQ(store.Rows().size(), 4u);
  EXPECT_DOUBLE_EQ(store.Rows()[0].seconds, 0.25);
  EXPECT_DOUBLE_EQ(store.Rows()[1].seconds, 0.26);
  EXPECT_DOUBLE_EQ(store.LatestSeconds(), 1.502);
  EXPECT_EQ(store.RangeOf(1).min, 9000);
  EXPECT_EQ(store.RangeOf(1).present, 9000);
  EXPECT_EQ(store.RangeOf(4).samples, 2);

  store.Clear();
  EXPECT_TRUE(store.Rows().empty());
  EXPECT_FALSE(store.RangeOf(1).Seen());
  store.Add({t0 + std::chrono::seconds(10), 1, 6000});
  store.Add({t0 + std::chrono::seconds(10) + milliseconds(1), 1, 6000});
  EXPECT_DOUBLE_EQ(store.Rows()[0].seconds, 0.0);
  EXPECT_EQ(store.RangeOf(1).max, 6000);
}

// A reading kept only when the one before or after it agrees: a garbled one, however well formed,
// is neither plotted nor an extreme, and while the newest could not be read the present position
// is unknown.
TEST(SampleStoreTest, OnlySamplesANeighbourConfirmsAreKept) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };
  store.Add({at(0), 4, 6400});
  EXPECT_TRUE(store.Rows().empty()) << "nothing confirms the first sample yet";
  store.Add({at(2), 4, 6401});
  ASSERT_EQ(store.Rows().size(), 2u);
  EXPECT_FALSE(store.PresentUnknown(4));
  store.Add({at(4), 4, 4226});  // noise within the digits: the present stays the one before
  EXPECT_FALSE(store.PresentUnknown(4));
  EXPECT_EQ(store.RangeOf(4).present, 6401);
  store.Add({at(6), 4, std::nullopt});  // an answer that could not be read
  EXPECT_TRUE(store.PresentUnknown(4));
  store.Add({at(8), 4, 6402});
  EXPECT_TRUE(store.PresentUnknown(4));
  store.Add({at(10), 4, 6402});
  EXPECT_FALSE(store.PresentUnknown(4));
  std::vector<std::int32_t> kept;
  for (const SampleStore::Row& row : store.Rows()) {
    kept.push_back(row.position);
  }
  EXPECT_EQ(kept, (std::vector<std::int32_t>{6400, 6401, 6402, 6402}));
  EXPECT_EQ(store.RangeOf(4).min, 6400);
  EXPECT_EQ(store.RangeOf(4).max, 6402);
  // A joint really moving agrees with the reading before it, within what it can travel.
  store.Add({at(110), 4, 7600});
  EXPECT_EQ(store.RangeOf(4).max, 7600);
}

TEST(SampleStoreTest, CsvHasOneRowPerSample) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now();
  store.Add({t0, 1, 7000});
  store.Add({t0 + milliseconds(2), 31, 11500});
  store.Add({t0 + milliseconds(3), 1, 7000});
  store.Add({t0 + milliseconds(4), 31, 11500});
  const auto folder =
      std::filesystem::temp_directory_path() / ("scope_csv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "out.csv").string();
  std::string error;
  ASSERT_TRUE(store.WriteCsv(path, error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "seconds,id,position\n0.000000,1,7000\n0.002000,31,11500\n0.003000,1,7000\n"
            "0.004000,31,11500\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  EXPECT_FALSE(store.WriteCsv((folder / "no" / "out.csv").string(), error));
  EXPECT_NE(error.find("no/out.csv"), std::string::npos) << error;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tunedeck
