#include "cmd/commands.hpp"

namespace cmd {

cli::Command& shortcutsCmd() {
    static cli::Command command{
        .Name = "shortcuts",
        .Short = "Show prompt to auto-configure shortcut panel",
        .Long =
            "Display a prompt you can paste into any AI agent CLI to auto-configure the Vopsel "
            "shortcut panel.",
        .Run = runShortcuts,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runShortcuts(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("shortcuts");
}

}  // namespace cmd
