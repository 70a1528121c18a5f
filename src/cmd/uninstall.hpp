// `vopsel uninstall` with its edges replaceable in tests: the console the question is asked
// on, where output goes, and what the removal touches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agents/hooks.hpp"
#include "cli/cli.hpp"
#include "platform/console.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace cmd {

cli::Command& UninstallCmd();
util::Status RunUninstall(const util::Context& context, const std::vector<std::string>& args,
                          const cli::FlagMap& flags);

// What `uninstall` reaches outside itself. A member left unset is the real thing: Complete
// fills it before anything calls it.
struct UninstallEnvironment {
    // Where the question is asked and answered; unset: the standard console.
    platform::Console* console = nullptr;
    std::function<agents::HookManager()> hook_manager;
    std::function<util::Status()> delete_config_dir;
    // The running executable as the system reports it, empty when it cannot tell.
    std::function<std::string()> executable_path;
    // Where the question and the steps go, and the warnings; unset: standard output and
    // standard error.
    util::Writer out;
    util::Writer err;
};

// `env` with every unset member filled with the real thing; what is set stays.
UninstallEnvironment Complete(UninstallEnvironment env);

// The prompt ends on `context`'s cancellation as on a declining answer.
util::Status UninstallWith(const util::Context& context, UninstallEnvironment env);

}  // namespace cmd
