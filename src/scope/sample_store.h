#pragma once
// The positions sampled since the last clear: every sample its neighbours confirm is kept (the
// CSV export writes them all), the extremes per ID, and the series a plot window shows. A sample
// they do not confirm (ConfirmedReadings), or an answer that could not be read, is never kept
// nor shown as a number: the extremes, and the limits taught from them, come from confirmed
// samples only.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/device/live_samples.h"
#include "core/teach/range_tracker.h"

namespace tunedeck {

struct PositionSample {
  std::chrono::steady_clock::time_point at;
  std::int32_t id = 0;
  std::optional<std::int32_t> position;  // none: an answer came, but not a sound one
};

class SampleStore {
 public:
  struct Row {
    double seconds;  // since the first sample after the last clear
    std::int32_t id;
    std::int32_t position;
  };

  // Takes a sample in the order they came; it is kept once its neighbours confirm it (the
  // newest waits for the next).
  void Add(const PositionSample& sample);
  // Forgets every sample and extreme; the next sample starts the clock at 0 again.
  void Clear();
  // The present position of `id` is not known: its newest sample could not be read, or does not
  // agree with the one before (ConfirmedReadings::PresentUnknown).
  bool PresentUnknown(std::int32_t id) const;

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
  void Keep(std::int32_t id, const ConfirmedReadings::Reading& reading);

  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::vector<Row> rows_;  // in time order
  RangeTracker ranges_;
  std::map<std::int32_t, ConfirmedReadings> readings_;
};

}  // namespace tunedeck
