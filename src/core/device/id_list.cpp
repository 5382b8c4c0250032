/*
 * Joins servo IDs into the phrases shown to the user, choosing singular words only for a list of
 * exactly one; an empty list takes the plural.
 */
#include "core/device/id_list.h"

#include <set>

namespace tunedeck {

std::string IdListText(const std::vector<std::int32_t>& ids) {
  std::string text;
  for (const std::int32_t id : ids) {
    text += (text.empty() ? "" : ", ") + std::to_string(id);
  }
  return text;
}

std::string IdWordsText(const std::vector<std::int32_t>& ids) {
  return (ids.size() == 1 ? "ID " : "IDs ") + IdListText(ids);
}

std::string ServosAnswerText(const std::vector<std::int32_t>& ids) {
  return std::to_string(ids.size()) + (ids.size() == 1 ? " servo answers (" : " servos answer (") +
         IdListText(ids) + ")";
}

std::string LimpWarning(const std::vector<std::int32_t>& ids) {
  return (ids.size() == 1 ? "joint " : "joints ") + IdListText(ids) +
         (ids.size() == 1 ? " goes" : " go") + " limp: support the robot";
}

std::string RepeatedIdText(const std::vector<std::int32_t>& ids) {
  std::set<std::int32_t> seen;
  for (const std::int32_t id : ids) {
    // insert reports false for an ID already in the set, so 4, 7, 7, 4 names 7: the repeat met
    // first, not the first ID that has a twin.
    if (!seen.insert(id).second) {
      return "ID " + std::to_string(id) + " is given twice";
    }
  }
  return {};
}

}  // namespace tunedeck
