// The `notify` command with its subcommands `hook` and `test`; each handler has a file.
#pragma once

#include "cli/cli.hpp"

namespace cmd::notifycmd {

// The `notify` record, with `hook` and `test` attached the first time it is asked for.
cli::Command& NotifyCmd();

}  // namespace cmd::notifycmd
