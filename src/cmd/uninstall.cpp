#include "cmd/uninstall.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "cmd/doctor.hpp"
#include "config/directory.hpp"
#include "platform/executable.hpp"
#include "util/output.hpp"
#include "util/shell.hpp"

namespace cmd {

cli::Command& UninstallCmd() {
    static cli::Command command{
        .name = "uninstall",
        .short_help = "Uninstall vopsel",
        .long_help =
            "Completely uninstall vopsel, including:\n\n  • Clear config files\n  • Clean "
            "notification hooks\n\nThis action is irreversible. Use with caution.",
        .run = RunUninstall,
    };
    return command;
}

util::Status RunUninstall(const util::Context& context, const std::vector<std::string>&,
                          const cli::FlagMap&) {
    return UninstallWith(context, {});
}

UninstallEnvironment Complete(UninstallEnvironment env) {
    if (env.console == nullptr) env.console = &platform::StdConsole();
    if (!env.hook_manager) env.hook_manager = &agents::NewHookManager;
    if (!env.delete_config_dir) env.delete_config_dir = &config::DeleteConfigDir;
    if (!env.executable_path) {
        env.executable_path = [] { return platform::RunningExecutable().value_or(""); };
    }
    if (!env.out) env.out = util::StdoutWriter();
    if (!env.err) env.err = util::StderrWriter();
    return env;
}

util::Status UninstallWith(const util::Context& context, UninstallEnvironment env) {
    env = Complete(std::move(env));

    env.out("Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: ");
    const std::optional<std::string> answer = ReadAnswer(context, *env.console);
    if (!answer) {
        // No line ended the prompt: the answer goes on a line of its own.
        env.out("\nCancelled\n");
        return util::Ok();
    }
    if (*answer != "y" && *answer != "yes") {
        env.out("Cancelled\n");
        return util::Ok();
    }

    env.out("Removing notification hooks...\n");
    const agents::HookManager hooks = env.hook_manager();
    if (util::Status removed = hooks.Uninstall(); !removed) {
        env.out(fmt::format("Warning: Failed to remove hooks: {}\n", removed.error().Message()));
    }

    env.out("Deleting config files...\n");
    if (util::Status deleted = env.delete_config_dir(); !deleted) {
        env.err(fmt::format("Warning: Failed to delete config directory: {}\n",
                            deleted.error().Message()));
    }

    env.out("✓ vopsel uninstalled\n");
    // When the system cannot name the running file, the path the hooks would use is the
    // best guess of what the user installed.
    std::string binary = env.executable_path();
    if (binary.empty()) binary = hooks.BinaryPath();
    // Quoted as the hook lines quote it: the user pastes this line into a shell, where a path
    // with a blank in it would name two other files.
    env.out(fmt::format("\nNote: You need to manually delete the binary:\n  rm {}\n",
                        util::ShellQuote(binary)));
    return util::Ok();
}

}  // namespace cmd
