#pragma once
// tunedeck-scope's command line, read before any window exists, so --help and --version work
// without a display.
#include <optional>
#include <string>
#include <vector>

namespace tunedeck {

struct ScopeArguments {
  std::string port;                 // empty: the first serial device present
  std::string trace;                // empty: no traffic trace
  std::optional<std::string> lang;  // "ja" or "en"; none: the locale decides
};

// The arguments after the program name. Empty optional when the program ends here: --help or
// --version printed to `out`, or a usage error printed to `err` with `status` 2 (0 otherwise).
std::optional<ScopeArguments> ParseScopeArguments(const std::vector<std::string>& arguments,
                                                  std::string& out, std::string& err, int& status);

}  // namespace tunedeck
