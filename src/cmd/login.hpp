// `vopsel login`: the sign-in through the browser, unless the user is signed in already.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& LoginCmd();
util::Status RunLogin(const util::Context& context, const std::vector<std::string>& args,
                      const cli::FlagMap& flags);

}  // namespace cmd
