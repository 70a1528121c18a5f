#include "cmd/commands.hpp"

namespace cmd {

cli::Command& doctorCmd() {
    static cli::Command command{
        .Name = "doctor",
        .Short = "System overview and diagnostics",
        .Long =
            "Show system information and run diagnostic checks.\n\nSystem overview includes:\n  • "
            "Configuration file and key settings\n  • Tailscale status and device list\n  • "
            "Version and machine identity\n\nDiagnostic checks include:\n  • Tailscale status\n  • "
            "Config file permissions\n  • SSH service status\n  • mosh installation (auto-install "
            "if missing)\n  • Notification status\n\nUse --verbose for detailed diagnostic "
            "information.",
        .Flags = {{"verbose", "v", "Show detailed diagnostic information", "false"}},
        .Run = runDoctor,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runDoctor(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("doctor");
}

}  // namespace cmd
