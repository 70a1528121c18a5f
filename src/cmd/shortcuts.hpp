// `vopsel shortcuts`: the prompt that lets an agent CLI fill in its own entry of
// shortcuts.json.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& ShortcutsCmd();
util::Status RunShortcuts(const util::Context& context, const std::vector<std::string>& args,
                          const cli::FlagMap& flags);

}  // namespace cmd
