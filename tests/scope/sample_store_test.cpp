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
  store.Add({t0 + milliseconds(1500), 1, 9000});
  ASSERT_EQ(store.Rows().size(), 3u);
  EXPECT_DOUBLE_EQ(store.Rows()[0].seconds, 0.0);
  EXPECT_DOUBLE_EQ(store.Rows()[1].seconds, 0.25);
  EXPECT_DOUBLE_EQ(store.LatestSeconds(), 1.5);
  EXPECT_EQ(store.RangeOf(1).min, 7000);
  EXPECT_EQ(store.RangeOf(1).max, 9000);
  EXPECT_EQ(store.RangeOf(1).present, 9000);
  EXPECT_EQ(store.RangeOf(4).samples, 1);

  store.Clear();
  EXPECT_TRUE(store.Rows().empty());
  EXPECT_FALSE(store.RangeOf(1).Seen());
  store.Add({t0 + std::chrono::seconds(10), 1, 6000});
  EXPECT_DOUBLE_EQ(store.Rows()[0].seconds, 0.0);
  EXPECT_EQ(store.RangeOf(1).max, 6000);
}

TEST(SampleStoreTest, CsvHasOneRowPerSample) {
  SampleStore store;
  const Clock::time_point t0 = Clock::now();
  store.Add({t0, 1, 7000});
  store.Add({t0 + milliseconds(2), 31, 11500});
  const auto folder =
      std::filesystem::temp_directory_path() / ("scope_csv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "out.csv").string();
  std::string error;
  ASSERT_TRUE(store.WriteCsv(path, error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "seconds,id,position\n0.000000,1,7000\n0.002000,31,11500\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  EXPECT_FALSE(store.WriteCsv((folder / "no" / "out.csv").string(), error));
  EXPECT_NE(error.find("no/out.csv"), std::string::npos) << error;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tunedeck
