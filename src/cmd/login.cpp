/*
 * Registers the `login` command and runs it: the stored configuration is loaded, a user who is
 * already signed in is only told so, and otherwise account::PerformLogin runs the browser sign-in
 * with its progress written to stdout.
 */
#include "cmd/login.hpp"

#include "account/login.hpp"
#include "config/config.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace cmd {

cli::Command& LoginCmd() {
    static cli::Command command{
        .name = "login",
        .short_help = "Login to unlock remote notifications",
        .long_help =
            "Open browser for OAuth login.\nAfter login, remote notification features are "
            "unlocked.\nLogin token expires after 3 months.",
        .run = RunLogin,
    };
    return command;
}

// A configuration that cannot be loaded stops the command with a wrapped error. A failed sign-in
// returns its error unwrapped, and the unlock line is not printed.
util::Status RunLogin(const util::Context&, const std::vector<std::string>&, const cli::FlagMap&) {
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return loaded.error().Wrap("failed to load config");
    if (loaded->IsLoggedIn()) {
        util::Printf("Already logged in as {}\nRun 'vopsel logout' to sign out.\n",
                     termcolor::OkText(util::PrintableText(loaded->auth.email)));
        return util::Ok();
    }
    if (auto email = account::PerformLogin(*loaded, util::StdoutWriter()); !email) {
        return email.error();
    }
    util::Print("  Remote notifications are now unlocked.\n");
    return util::Ok();
}

}  // namespace cmd
