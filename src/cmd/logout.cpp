#include "cmd/commands.hpp"

namespace cmd {

cli::Command& logoutCmd() {
    static cli::Command command{
        .Name = "logout",
        .Short = "Sign out and disable remote notifications",
        .Long =
            "Remove login credentials.\nRemote notifications will be disabled until you login "
            "again.",
        .Run = runLogout,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runLogout(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("logout");
}

}  // namespace cmd
