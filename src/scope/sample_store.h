#pragma once
// The positions sampled since the last clear: every sample kept (the CSV export writes them
// all), the extremes per ID, and the series a plot window shows.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/teach/range_tracker.h"

namespace tunedeck {

struct PositionSample {
  std::chrono::steady_clock::time_point at;
  std::int32_t id = 0;
  std::int32_t position = 0;
};

class SampleStore {
 public:
  struct Row {
    double seconds;  // since the first sample after the last clear
    std::int32_t id;
    std::int32_t position;
  };

  void Add(const PositionSample& sample);
  // Forgets every sample and extreme; the next sample starts the clock at 0 again.
  void Clear();

  const std::vector<Row>& Rows() const { return rows_; }
  // The lowest, present and highest position of `id` since the last clear (nothing seen for an
  // ID without samples).
  ObservedRange RangeOf(std::int32_t id) const { return ranges_.Range(id); }
  const RangeTracker& Ranges() const { return ranges_; }
  // The seconds of the newest sample (0 with none).
  double LatestSeconds() const { return rows_.empty() ? 0.0 : rows_.back().seconds; }

  // "seconds,id,position" then one row per sample, oldest first. Written to a temporary file
  // beside `path` and renamed over it, so a failed export never leaves half a file in its place.
  bool WriteCsv(const std::string& path, std::string& error) const;
  static std::string CsvHeader() { return "seconds,id,position"; }
  static std::string CsvLine(const Row& row);

 private:
  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::vector<Row> rows_;
  RangeTracker ranges_;
};

}  // namespace tunedeck
