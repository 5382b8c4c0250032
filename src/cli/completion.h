#pragma once
// Shell completion scripts for tunedeck-cli, made from the parsed command table at run time, so
// they name exactly the commands and options the program has.
#include <string>

#include <CLI/CLI.hpp>

namespace tunedeck {

// The script for `shell` ("bash" or "zsh"): commands, their options and the global options.
std::string CompletionScript(const CLI::App& app, const std::string& shell);

// What the scripts ask for at the moment of completion, one word a line: "ports" (the serial
// devices present, their /dev/serial/by-id names, the COMn the settings name) or "snapshots"
// (the snapshot files' names, newest first).
std::string CompletionWords(const std::string& what);

}  // namespace tunedeck
