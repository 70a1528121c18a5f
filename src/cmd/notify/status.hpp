// The page that `vopsel notify` prints when run without a subcommand: sign-in state, hook
// state per agent, the subcommands, and a prompt that lets any other AI agent add the hook
// to its own configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents/hooks.hpp"
#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd::notifycmd {

// `notify` alone: prints the page.
util::Status RunNotify(const util::Context& context, const std::vector<std::string>& args,
                       const cli::FlagMap& flags);

// The sign-in line: "Logged in as <email>", or the hint to sign in.
std::string LoginStatusText(bool logged_in, std::string_view email);
// The sign-in line for the stored configuration.
std::string LoginStatus();

// The manual-configuration block, ending with the hook command line that names
// `manager`'s executable path.
std::string ManualConfigText(const agents::HookManager& manager);

// The whole page. `login_status` is the sign-in line; `notify_record` gives the subcommands.
std::string NotifyStatusPage(const agents::HookManager& manager, std::string_view login_status,
                             const cli::Command& notify_record);

// Prints the page for this computer: its hook manager, the sign-in and the notify record.
void PrintNotifyHelp();

}  // namespace cmd::notifycmd
