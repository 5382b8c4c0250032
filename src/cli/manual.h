#pragma once
// tunedeck-cli's manual page, its COMMANDS section made from the command table, so it names
// exactly the commands and options the program has.
#include <string>

#include <CLI/CLI.hpp>

namespace tunedeck {

// Roff text for `text`: backslashes, minus signs and a leading dot or quote made literal.
std::string RoffText(const std::string& text);

// One .SS subsection per command, each option of it a .TP paragraph; the global options first
// under their own subsection.
std::string ManualCommands(const CLI::App& app);

// `page_template` with its line "@COMMANDS@" replaced by ManualCommands.
std::string ManualPage(const CLI::App& app, const std::string& page_template);

}  // namespace tunedeck
