// The records and handlers of the root's children, one source file per command.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& pairCmd();
cli::Command& loginCmd();
cli::Command& logoutCmd();
cli::Command& doctorCmd();
cli::Command& uninstallCmd();
cli::Command& updateCmd();
cli::Command& shortcutsCmd();

using Args = std::vector<std::string>;

util::Status runPair(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status runLogin(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status runLogout(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status runDoctor(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status runUninstall(const util::Context& context, const Args& args,
                          const cli::FlagMap& flags);
util::Status runUpdate(const util::Context& context, const Args& args, const cli::FlagMap& flags);
util::Status runShortcuts(const util::Context& context, const Args& args,
                          const cli::FlagMap& flags);

// The minimum-version gate that `pair` and `login` run before their work.
util::Status versionCheckPreRun(const util::Context& context, cli::Command& command);

}  // namespace cmd
