#include "cmd/commands.hpp"

namespace cmd {

cli::Command& loginCmd() {
    static cli::Command command{
        .Name = "login",
        .Short = "Login to unlock remote notifications",
        .Long =
            "Open browser for OAuth login.\nAfter login, remote notification features are "
            "unlocked.\nLogin token expires after 3 months.",
        .Run = runLogin,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runLogin(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("login");
}

}  // namespace cmd
