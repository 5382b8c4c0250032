#pragma once
// The motion file: a robot's poses and the sequence that plays them, one INI text per robot.
//
//   [Motion]
//   Ids=1,4,9
//   Rate=50              ; position frames per second while playing (default 50)
//   [Pose.stand]
//   1=7500               ; a position for each of Ids, 3500..11500
//   ...
//   [Sequence]
//   1=stand 1000         ; step=POSE MILLISECONDS (20..60000), numbered from 1 without gaps
//
// It is read strictly: every problem is one "FILE:LINE: message", and a file with any is not
// used. Section, key and pose names compare without regard to ASCII letter case, as in every INI
// file of the program. Written atomically; editing a pose keeps the rest of the text as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/hold.h"
#include "core/protocol/parameter_set.h"

namespace tunedeck {

inline constexpr std::string_view kMotionSection = "Motion";
inline constexpr std::string_view kPoseSectionPrefix = "Pose.";
inline constexpr std::string_view kSequenceSection = "Sequence";
inline constexpr ValueRange kPoseRange = kTargetRange;
inline constexpr ValueRange kStepMsRange{20, 60000};
inline constexpr ValueRange kMotionRateRange{1, 1000};
inline constexpr std::int32_t kDefaultMotionRate = 50;
// A motion file is a few kilobytes; anything far larger is no motion file.
inline constexpr std::size_t kMaxMotionFileSize = 1024 * 1024;
// Problems listed at most; a line after them says how many more there are.
inline constexpr std::size_t kMaxMotionProblems = 100;

struct MotionPose {
  std::string name;                     // as spelt in its section
  std::vector<std::int32_t> positions;  // one for each of Motion::ids, in that order
  int line = 0;                         // its section's line
  bool operator==(const MotionPose& o) const { return name == o.name && positions == o.positions; }
};

struct MotionStep {
  std::string pose;  // a pose of the file, as spelt there
  std::int32_t ms = 0;
  int line = 0;
  bool operator==(const MotionStep& o) const { return pose == o.pose && ms == o.ms; }
};

struct Motion {
  std::vector<std::int32_t> ids;  // ascending, each once
  std::int32_t rate = kDefaultMotionRate;
  std::vector<MotionPose> poses;  // in file order
  std::vector<MotionStep> steps;  // step 1 first
  int sequence_line = 0;          // the [Sequence] line, 0 when there is none

  // None when the file has no pose of that name.
  const MotionPose* FindPose(std::string_view name) const;
  // The whole sequence, once.
  std::int64_t SequenceMs() const;
  bool operator==(const Motion& o) const {
    return ids == o.ids && rate == o.rate && poses == o.poses && steps == o.steps;
  }
};

struct MotionRead {
  std::optional<Motion> motion;       // only when there is no problem
  std::vector<std::string> problems;  // "FILE:LINE: message", in line order
  std::string text;                   // the file as read
  bool read = false;                  // the file could be read (whatever it holds)
};

// `name` stands for the file in the problems.
MotionRead ParseMotion(std::string_view text, const std::string& name);
// Reads and parses `path`; a file that cannot be read is one problem "PATH: why".
MotionRead ReadMotionFile(const std::string& path);

// Nothing but blank lines and comments: a file to begin, not a broken one.
bool BlankMotionText(std::string_view text);

// Letters, digits, '_', '-' and '.'.
bool ValidPoseName(std::string_view name);
// ASCII letter case aside.
bool SamePoseName(std::string_view a, std::string_view b);

// The whole file for `motion`, as the program writes a new one (CR LF, as its INI files).
std::string MotionText(const Motion& motion);
// `text` (a sound motion file, or empty for a new one with `ids`) with [Pose.NAME] set to
// `positions` (one for each of `ids`): that section's key lines replaced where it exists (its
// comments kept), else a new section before [Sequence] or at the end. Every other line stays
// as it was, with the text's own line ends.
std::string TextWithPose(std::string_view text, const std::vector<std::int32_t>& ids,
                         std::string_view pose, const std::vector<std::int32_t>& positions);

// Writes `text` to `path` atomically; empty on success, else why not.
std::string WriteMotionFile(const std::string& path, const std::string& text);

}  // namespace tunedeck
