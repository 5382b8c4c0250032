#pragma once
// tunedeck-cli line PROFILE: the assembly line, which sets up every servo of a robot from its
// profile, one servo at a time.
#include "cli/commands.h"

namespace tunedeck {

void AddLineCommand(CLI::App& app, CliContext& ctx, CommandTable& table);

}  // namespace tunedeck
