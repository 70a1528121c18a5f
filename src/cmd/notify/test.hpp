// `vopsel notify test`: one test notification to the phones on the tailnet.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd::notifycmd {

util::Status RunTest(const util::Context& context, const std::vector<std::string>& args,
                     const cli::FlagMap& flags);

}  // namespace cmd::notifycmd
