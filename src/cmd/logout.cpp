/*
 * Signs the user out. LogoutWith loads the configuration and has the token revoked, through the
 * given function or else account::RevokeToken. It then clears the stored sign-in and saves.
 * RunLogout is the command's entry and passes no revocation function.
 */
#include "cmd/logout.hpp"

#include "account/revoke.hpp"
#include "config/config.hpp"
#include "config/web_url.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace cmd {

util::Status LogoutWith(const RevokeFunc& revoke, const util::Context* context) {
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return loaded.error().Wrap("failed to load config");
    config::Config& record = *loaded;
    if (!record.IsLoggedIn()) {
        util::Print("Not logged in.\n");
        return util::Ok();
    }
    // Copied before the auth record is reset, so the closing line can still name the account.
    const std::string email = record.auth.email;
    if (revoke) {
        // Nothing the revocation returns is checked, so the local sign-in is cleared whatever the
        // service answers.
        revoke(config::GetWebBaseUrl(), record.auth.token);
    } else {
        account::RevokeToken(config::GetWebBaseUrl(), record.auth.token);
    }

    // The whole auth record is replaced with a default one, token and email together, before Save
    // writes it out.
    record.auth = config::AuthConfig{};
    if (auto saved = config::Save(record, context); !saved) {
        return saved.error().Wrap("failed to save config");
    }
    util::Printf("Logged out ({})\n", util::PrintableText(email));
    util::Print("Remote notifications are now disabled.\n");
    return util::Ok();
}

cli::Command& LogoutCmd() {
    static cli::Command command{
        .name = "logout",
        .short_help = "Sign out and disable remote notifications",
        .long_help =
            "Remove login credentials.\nRemote notifications will be disabled until you login "
            "again.",
        .run = RunLogout,
    };
    return command;
}

util::Status RunLogout(const util::Context& context, const std::vector<std::string>&,
                       const cli::FlagMap&) {
    return LogoutWith({}, &context);
}

}  // namespace cmd
