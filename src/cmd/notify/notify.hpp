// The `notify` command with its subcommands `hook` and `test`; each handler has a file.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd::notifycmd {

// The `notify` record, with `hook` and `test` attached the first time it is asked for.
cli::Command& NotifyCmd();

using Args = std::vector<std::string>;

// `notify` alone: the status page (status.cpp).
util::Status RunNotify(const util::Context& context, const Args& args, const cli::FlagMap& flags);
// `notify hook`: what the agents run (hook.cpp).
util::Status RunHookEvent(const util::Context& context, const Args& args,
                          const cli::FlagMap& flags);
// `notify test` (test.cpp).
util::Status RunTest(const util::Context& context, const Args& args, const cli::FlagMap& flags);

}  // namespace cmd::notifycmd
