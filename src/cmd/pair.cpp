#include "cmd/commands.hpp"

namespace cmd {

cli::Command& pairCmd() {
    static cli::Command command{
        .Name = "pair",
        .Short = "Pair with phone via QR code for SSH access",
        .Long =
            "Generate a QR code containing SSH connection info.\n\nVopsel can scan this QR code to "
            "pair this PC as an SSH host.\nRequires Tailscale to be running.",
        .Run = runPair,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runPair(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("pair");
}

}  // namespace cmd
