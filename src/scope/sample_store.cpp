#include "scope/sample_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tunedeck {

void SampleStore::Add(const PositionSample& sample) {
  if (!origin_) {
    origin_ = sample.at;
  }
  const double seconds = std::chrono::duration<double>(sample.at - *origin_).count();
  rows_.push_back({seconds, sample.id, sample.position});
  ranges_.Track(sample.id);
  ranges_.Observe(sample.id, sample.position);
}

void SampleStore::Clear() {
  origin_.reset();
  rows_.clear();
  ranges_ = RangeTracker();
}

std::string SampleStore::CsvLine(const Row& row) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f,%d,%d", row.seconds, row.id, row.position);
  return text;
}

bool SampleStore::WriteCsv(const std::string& path, std::string& error) const {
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
