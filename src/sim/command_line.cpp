#include "sim/command_line.h"

#include <charconv>

namespace tunedeck {

const char kSimUsage[] =
    "usage: tunedeck-sim --link PATH [--id N] [--no-pace] [--latency-us N]\n"
    "                    [--fault KIND[:COUNT]]... [--log FILE] [--seed N]\n"
    "\n"
    "Serves a virtual servo on a pseudo-terminal and points the symbolic link PATH at its\n"
    "device side, whose path it prints. Runs until SIGINT or SIGTERM, then removes the link.\n"
    "\n"
    "  --link PATH        symbolic link to create (an existing link there is replaced)\n"
    "  --id N             device ID, 0 to 31 (default 1)\n"
    "  --no-pace          write at once instead of at the line rate (about 95.5 us a byte)\n"
    "  --latency-us N     device latency before each answer, 0 to 10000000 us (default 0)\n"
    "  --fault KIND[:COUNT]\n"
    "                     misbehave: silent, short, long, garbage, late (past the 100 ms\n"
    "                     time-out), hangup, no-echo (neither echo nor answer), wrong-echo\n"
    "                     (the echo altered) or collide (a second device with the same ID\n"
    "                     answers too); for the next COUNT answered frames, or for every\n"
    "                     frame without COUNT; may be given more than once\n"
    "  --log FILE         one line per frame received, bytes in upper-case hex\n"
    "  --seed N           seed of the garbage answers (default 1)\n";

namespace {

bool ParseInt(const std::string& text, long long min, long long max, long long& out) {
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || stop != end || v < min || v > max) {
    return false;
  }
  out = v;
  return true;
}

}  // namespace

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out,
                         std::string& error) {
  out = SimCommandLine{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return true;
    }
    if (arg == "--no-pace") {
      out.options.pace = false;
      continue;
    }
    const bool takes_value = arg == "--link" || arg == "--id" || arg == "--latency-us" ||
                             arg == "--fault" || arg == "--log" || arg == "--seed";
    if (!takes_value) {
      error = "unknown argument: " + arg;
      return false;
    }
    if (i + 1 >= args.size()) {
      error = "missing value for " + arg;
      return false;
    }
    const std::string& value = args[++i];
    long long n = 0;
    if (arg == "--link") {
      if (value.empty()) {
        error = "empty --link";
        return false;
      }
      out.link = value;
    } else if (arg == "--id") {
      if (!ParseInt(value, 0, kMaxId, n)) {
        error = "--id takes a number from 0 to 31";
        return false;
      }
      out.options.id = static_cast<std::int32_t>(n);
    } else if (arg == "--latency-us") {
      if (!ParseInt(value, 0, 10'000'000, n)) {
        error = "--latency-us takes a number from 0 to 10000000";
        return false;
      }
      out.options.latency = std::chrono::microseconds(n);
    } else if (arg == "--fault") {
      const auto fault = ParseFault(value);
      if (!fault) {
        error = "bad fault: " + value;
        return false;
      }
      out.faults.push_back(*fault);
    } else if (arg == "--log") {
      if (value.empty()) {
        error = "empty --log";
        return false;
      }
      out.log_path = value;
    } else {  // --seed
      if (!ParseInt(value, 0, 0xFFFFFFFFLL, n)) {
        error = "--seed takes a number from 0 to 4294967295";
        return false;
      }
      out.options.seed = static_cast<std::uint32_t>(n);
    }
  }
  if (out.link.empty()) {
    error = "--link is required";
    return false;
  }
  return true;
}

}  // namespace tunedeck
