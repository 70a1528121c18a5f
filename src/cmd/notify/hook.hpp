// `vopsel notify hook` (its record is in notify.cpp): the handler the agents run, its help
// text, and the Codex road that the entry point takes before any command line is parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd::notifycmd {

// `notify hook`: what the agents run.
util::Status RunHookEvent(const util::Context& context, const std::vector<std::string>& args,
                          const cli::FlagMap& flags);

void PrintHookHelp();

// When `args` (the arguments after the program name) are Codex's call (see
// notify::CodexNotification), does what `notify hook --tool=codex --event=complete` does with
// the event; then the user's notifier runs as Codex would have run it, with the event's text as
// its last argument, its output passed through. Its failure is logged: towards Codex the call
// always succeeds. Nullopt, with nothing done, for every other command line.
std::optional<util::Status> RunIfCodexNotification(const util::Context& context,
                                                   const std::vector<std::string_view>& args);

}  // namespace cmd::notifycmd
