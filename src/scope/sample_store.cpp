#include "scope/sample_store.h"

#include <algorithm>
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
  auto [it, fresh] = extremes_.try_emplace(sample.id);
  Extremes& e = it->second;
  if (fresh) {
    e.min = e.max = sample.position;
  } else {
    e.min = std::min(e.min, sample.position);
    e.max = std::max(e.max, sample.position);
  }
  e.last = sample.position;
  ++e.count;
}

void SampleStore::Clear() {
  origin_.reset();
  rows_.clear();
  extremes_.clear();
}

std::optional<Extremes> SampleStore::ExtremesOf(std::int32_t id) const {
  const auto it = extremes_.find(id);
  if (it == extremes_.end()) {
    return std::nullopt;
  }
  return it->second;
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
