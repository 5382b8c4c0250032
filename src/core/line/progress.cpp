/*
 * Keeps the record of which joints are set up and picks the joints a run still has to do.
 * ReadProgress fills a Progress from the file, RecordJoint and ForgetJoint edit it in memory, and
 * WriteProgress puts the whole of it back, so an edit lasts only once it is written. Joint names
 * are matched without regard to letter case throughout, and file errors come back as text rather
 * than as exceptions.
 */
#include "core/line/progress.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>

#include "core/history/snapshot.h"
#include "core/ini/ini_file.h"
#include "core/protocol/frames.h"

namespace tunedeck {

namespace {

std::string JointSection(std::string_view joint) {
  return std::string(kProfileJointPrefix) + std::string(joint);
}

}  // namespace

std::string ProgressPath(const std::string& profile_path) {
  return profile_path + ".progress";
}

// Drops a bad section and keeps the rest. If reading throws midway, the joints read so far are
// returned beside the error, so look at error first.
ProgressRead ReadProgress(const std::string& path) {
  ProgressRead result;
  try {
    const IniFile ini(path);
    for (const std::string& section : ini.Sections()) {
      if (section.size() <= kProfileJointPrefix.size() ||
          !SameJointName(std::string_view(section).substr(0, kProfileJointPrefix.size()),
                         kProfileJointPrefix)) {
        continue;
      }
      JointProgress p;
      p.joint = section.substr(kProfileJointPrefix.size());
      p.id = ini.ReadInteger(section, "ID", -1);
      if (p.id < 0 || p.id > kMaxId) {
        continue;
      }
      p.done = ini.ReadBool(section, "Done", false);
      if (auto time = ParseSnapshotTime(ini.ReadString(section, "Time", ""))) {
        p.time = *time;
      }
      p.verify = ini.ReadString(section, "Verify", "");
      p.millis = ini.ReadInteger(section, "Millis", 0);
      p.snapshot = ini.ReadString(section, "Snapshot", "");
      // Goes through RecordJoint so that two sections naming one joint leave a single entry, the
      // later one.
      RecordJoint(result.progress, std::move(p));
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

std::string WriteProgress(const std::string& path, const Progress& progress) {
  try {
    IniFile ini(path);
    // The constructor has loaded the old file; without this, joints that were forgotten would stay
    // in it.
    ini.Clear();
    for (const JointProgress& p : progress.joints) {
      const std::string section = JointSection(p.joint);
      ini.WriteInteger(section, "ID", p.id);
      ini.WriteBool(section, "Done", p.done);
      ini.WriteString(section, "Time", FormatSnapshotTime(p.time));
      ini.WriteString(section, "Verify", p.verify);
      // The file holds 32-bit integers: a negative time is written as 0, and one beyond about 24.8
      // days as INT32_MAX.
      ini.WriteInteger(section, "Millis",
                       static_cast<std::int32_t>(std::clamp<std::int64_t>(p.millis, 0, INT32_MAX)));
      ini.WriteString(section, "Snapshot", p.snapshot);
    }
    ini.UpdateFile();
  } catch (const std::exception& e) {
    return std::string("Cannot save the progress: ") + e.what();
  }
  return {};
}

// The pointer goes into the vector, so a later RecordJoint or ForgetJoint may invalidate it.
const JointProgress* FindJoint(const Progress& progress, std::string_view joint) {
  for (const JointProgress& p : progress.joints) {
    if (SameJointName(p.joint, joint)) {
      return &p;
    }
  }
  return nullptr;
}

void RecordJoint(Progress& progress, JointProgress entry) {
  for (JointProgress& p : progress.joints) {
    if (SameJointName(p.joint, entry.joint)) {
      p = std::move(entry);
      return;
    }
  }
  progress.joints.push_back(std::move(entry));
}

void ForgetJoint(Progress& progress, std::string_view joint) {
  std::erase_if(progress.joints,
                [&](const JointProgress& p) { return SameJointName(p.joint, joint); });
}

// A joint recorded with ID 3 whose profile now says 5 is not done and gets planned again.
bool JointDone(const Progress& progress, const ProfileJoint& joint) {
  const JointProgress* p = FindJoint(progress, joint.name);
  return p != nullptr && p->done && p->id == joint.id;
}

LinePlan PlanLine(const Profile& profile, const Progress& progress,
                  const std::vector<std::string>& only) {
  LinePlan plan;
  for (const std::string& name : only) {
    const bool known =
        std::any_of(profile.joints.begin(), profile.joints.end(),
                    [&](const ProfileJoint& j) { return SameJointName(j.name, name); });
    if (!known) {
      plan.errors.push_back("no joint " + name + " in " + profile.path);
    }
  }
  // Walks the profile, not the names, so order and repeats in `only` do not matter: for joints a,
  // b the names {b, A, a} plan indexes 0, 1.
  for (std::size_t i = 0; i < profile.joints.size(); ++i) {
    const ProfileJoint& joint = profile.joints[i];
    const bool wanted = only.empty()
                            ? !JointDone(progress, joint)
                            : std::any_of(only.begin(), only.end(), [&](const std::string& name) {
                                return SameJointName(joint.name, name);
                              });
    if (wanted) {
      plan.joints.push_back(i);
    }
  }
  return plan;
}

}  // namespace tunedeck
