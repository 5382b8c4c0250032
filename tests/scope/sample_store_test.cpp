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
  const auto add = [&](int ms, std::int32_t id, std::int32_t position) {
    store.Add({t0 + milliseconds(ms), id, position});
  };
  add(0, 1, 7000);
  add(2, 1, 7000);
  add(250, 4, 5000);
  add(260, 4, 5010);
  add(1500, 1, 9000);
  add(1501, 4, 5010);  // kept only after ID 1's next sample: it goes in before it all the same
  add(1502, 1, 9000);
  add(1503, 1, 9001);
  add(1504, 4, 5010);
  std::vector<double> seconds;
  std::vector<std::int32_t> ids;
  for (const SampleStore::Row& row : store.Rows()) {
    seconds.push_back(row.seconds);
    ids.push_back(row.id);
  }
  EXPECT_EQ(seconds, (std::vector<double>{0.0, 0.25, 1.5, 1.501, 1.502}));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 4, 1, 4, 1}));
  EXPECT_DOUBLE_EQ(store.LatestSeconds(), 1.502);
  EXPECT_EQ(store.RangeOf(1).min, 7000);
  EXPECT_EQ(store.RangeOf(1).max, 9000);
  EXPECT_EQ(store.RangeOf(1).present, 9000);
  EXPECT_EQ(store.RangeOf(4).samples, 2);

  store.Clear();
  EXPECT_TRUE(store.Rows().empty());
  EXPECT_FALSE(store.RangeOf(1).Seen());
  add(10000, 1, 6000);
  add(10001, 1, 6000);
  EXPECT_DOUBLE_EQ(store.Rows()[0].seconds, 0.0);
  EXPECT_EQ(store.RangeOf(1).max, 6000);
}

// A sample is kept only once its neighbours confirm it: a garbled one, however well formed, is
// neither plotted nor an extreme, and while the newest cannot be trusted the present position
// is unknown.
TEST(SampleStoreTest, OnlySamplesTheirNeighboursConfirmAreKept) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now();
  const auto add = [&](int ms, std::optional<std::int32_t> position) {
    store.Add({t0 + milliseconds(ms), 4, position});
  };
  add(0, 6400);
  EXPECT_TRUE(store.Rows().empty()) << "nothing confirms the first sample yet";
  add(2, 6401);
  EXPECT_EQ(store.Rows().size(), 1u);
  EXPECT_FALSE(store.PresentUnknown(4));
  add(4, 4226);  // noise within the digits
  EXPECT_TRUE(store.PresentUnknown(4));
  add(6, std::nullopt);  // an answer that could not be read
  EXPECT_TRUE(store.PresentUnknown(4));
  add(8, 6402);
  EXPECT_TRUE(store.PresentUnknown(4));
  add(10, 6402);
  EXPECT_FALSE(store.PresentUnknown(4));
  add(12, 6403);
  std::vector<std::int32_t> kept;
  for (const SampleStore::Row& row : store.Rows()) {
    kept.push_back(row.position);
  }
  EXPECT_EQ(kept, (std::vector<std::int32_t>{6400, 6402}));
  EXPECT_EQ(store.RangeOf(4).min, 6400);
  EXPECT_EQ(store.RangeOf(4).max, 6402);
  // A joint really moving agrees with the samples around it, within what it can travel.
  add(112, 7600);
  add(113, 7601);
  EXPECT_EQ(store.RangeOf(4).max, 7600);
}

TEST(SampleStoreTest, CsvHasOneRowPerSample) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now();
  store.Add({t0, 1, 7000});
  store.Add({t0 + milliseconds(2), 31, 11500});
  store.Add({t0 + milliseconds(3), 1, 7000});
  store.Add({t0 + milliseconds(4), 31, 11500});
  store.Add({t0 + milliseconds(5), 1, 7000});
  store.Add({t0 + milliseconds(6), 31, 11500});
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
