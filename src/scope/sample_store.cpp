/*
 * Collects position samples from several IDs into one list of rows in time order and writes it as
 * CSV. Add passes a sample through its ID's own confirmation, and Keep stores the reading that
 * comes out, if one does. Times count in seconds from the first sample added since the start or
 * the last Clear, confirmed or not.
 */
#include "scope/sample_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tunedeck {

void SampleStore::Add(const PositionSample& sample) {
  if (!origin_) {
    origin_ = sample.at;
  }
  ranges_.Track(sample.id);
  if (const std::optional<ConfirmedReadings::Reading> confirmed =
          readings_[sample.id].Take(sample.position, sample.at)) {
    Keep(sample.id, *confirmed);
  }
}

void SampleStore::Keep(std::int32_t id, const ConfirmedReadings::Reading& reading) {
  const double seconds = std::chrono::duration<double>(reading.at - *origin_).count();
  // A sample is kept only once the next one confirmed it: it may be older than another ID's.
  auto at = rows_.end();
  // With rows at 1.0, 1.2 and 1.3, a reading at 1.2 stops before 1.3, so equal times stay in order
  // of arrival.
  while (at != rows_.begin() && std::prev(at)->seconds > seconds) {
    --at;
  }
  rows_.insert(at, {seconds, id, reading.position});
  ranges_.Observe(id, reading.position);
}

bool SampleStore::PresentUnknown(std::int32_t id) const {
  const auto it = readings_.find(id);
  return it != readings_.end() && it->second.PresentUnknown();
}

void SampleStore::Clear() {
  origin_.reset();
  rows_.clear();
  ranges_ = RangeTracker();
  // Otherwise a reading still unconfirmed could come out later with a time before the new origin.
  readings_.clear();
}

std::string SampleStore::CsvLine(const Row& row) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f,%d,%d", row.seconds, row.id, row.position);
  return text;
}

bool SampleStore::WriteCsv(const std::string& path, std::string& error) const {
  // A failed write leaves an earlier file at `path` as it was.
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      return false;
    }
    out << CsvHeader() << '\n';
    for (const Row& row : rows_) {
      out << CsvLine(row) << '\n';
    }
    // Brings out errors of still buffered rows before the rename.
    out.flush();
    if (!out) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tunedeck
