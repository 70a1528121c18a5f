// The records and handlers of the root's children, one source file per command.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& PairCmd();
cli::Command& LoginCmd();
cli::Command& LogoutCmd();
cli::Command& DoctorCmd();
cli::Command& UninstallCmd();
cli::Command& UpdateCmd();
cli::Command& ShortcutsCmd();

using Args = std::vector<std::string>;

util::Status RunPair(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status RunLogin(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status RunLogout(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status RunDoctor(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status RunUninstall(const util::Context& context, const Args& args,
                          const cli::FlagMap& flags);
util::Status RunUpdate(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status RunShortcuts(const util::Context& context, const Args& args,
                          const cli::FlagMap& flags);

// The minimum-version gate that `pair` and `login` run before their work.
util::Status VersionCheckPreRun(const util::Context& context, cli::Command& command);

}  // namespace cmd
