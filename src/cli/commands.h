#pragma once
// tunedeck-cli's commands: each Add function declares one subcommand with its options and
// hands back what runs it. A new command is one more Add function in AddCommands.
#include <functional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace tunedeck {

// The subcommands and what each one runs (its exit status) when it was chosen.
using CommandTable = std::vector<std::pair<CLI::App*, std::function<int()>>>;

void AddPortsCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddIdCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddReadCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddProgramCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddSetCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddMoveCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddStretchCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddSpeedCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddFreeCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddWatchCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
void AddOffsetCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
// doctor: why no servo answers, and what to do.
void AddDoctorCommand(CLI::App& app, CliContext& ctx, CommandTable& table);
// history, restore, diff, the global --no-snapshot, and the hook that keeps a snapshot of every
// block a command replaces.
void AddSnapshotCommands(CLI::App& app, CliContext& ctx, CommandTable& table);

// The whole robot on one bus: scan, backup, replace (restore and diff take backups too).
void AddChainCommands(CLI::App& app, CliContext& ctx, CommandTable& table);
// restore and diff given a robot backup: every servo in it (those of `only` when not empty).
int RestoreRobot(CliContext& ctx, const std::string& file, const std::vector<std::int32_t>& only);
int DiffRobot(CliContext& ctx, const std::string& file);

// Throws CliError 1 naming every parameter (and byte no parameter shows) that was read `back`
// otherwise than `written`.
[[noreturn]] void ThrowVerifyFailed(const ParameterBlock& written, const ParameterBlock& back);

// teach: the joints go limp, a hand shows each one's range, the limits it proposes are written.
void AddTeachCommand(CLI::App& app, CliContext& ctx, CommandTable& table);

// Poses and motions: hold (limp joints hold where they are), pose (capture poses by hand into a
// motion file) and play (a motion file's sequence on the bus).
void AddMotionCommands(CLI::App& app, CliContext& ctx, CommandTable& table);

// All of the above, in the order --help lists them.
void AddCommands(CLI::App& app, CliContext& ctx, CommandTable& table);

}  // namespace tunedeck
