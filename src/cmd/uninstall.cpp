#include "cmd/commands.hpp"

namespace cmd {

cli::Command& uninstallCmd() {
    static cli::Command command{
        .Name = "uninstall",
        .Short = "Uninstall vopsel",
        .Long =
            "Completely uninstall vopsel, including:\n\n  • Clear config files\n  • Clean "
            "notification hooks\n\nThis action is irreversible. Use with caution.",
        .Run = runUninstall,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runUninstall(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("uninstall");
}

}  // namespace cmd
