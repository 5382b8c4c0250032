#pragma once
// tunedeck-cli's --help in its own words: an option with the name of its value ("--id N"), its
// ranges and conflicts said in its description, not in the parser's notation.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace tunedeck {

// "N", "FILE", "MS" ...: the value an option takes as --help shows it; empty for a flag and for
// a positional (its name says it).
std::string ValueName(const CLI::Option& option);

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_option_opts(const CLI::Option* option) const override;
};

}  // namespace tunedeck
