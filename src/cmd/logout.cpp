#include "cmd/logout.hpp"

#include "cli/cli.hpp"
#include "cmd/commands.hpp"
#include "cmd/login.hpp"
#include "config/config.hpp"
#include "config/endpoints.hpp"
#include "net/client.hpp"
#include "util/output.hpp"

namespace cmd {

util::Status LogoutWith(const RevokeFunc& revoke, const util::Context* context) {
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return loaded.error().Wrap("failed to load config");
    config::Config& record = *loaded;
    if (!record.IsLoggedIn()) {
        util::Print("Not logged in.\n");
        return util::Ok();
    }
    const std::string email = record.auth.email;
    revoke(config::GetWebBaseUrl(), record.auth.token);

    record.auth = config::AuthConfig{};
    if (auto saved = config::Save(record, context); !saved) {
        return saved.error().Wrap("failed to save config");
    }
    util::Printf("Logged out ({})\n", PrintableText(email));
    util::Print("Remote notifications are now disabled.\n");
    return util::Ok();
}

void RevokeToken(const std::string& base, const std::string& token,
                 std::chrono::milliseconds timeout) {
    net::ClientOptions options;
    options.timeout = timeout;
    const net::Client client(options);
    net::Request request;
    request.method = "POST";
    request.url = base + std::string(config::kRevokePath);
    request.headers.push_back({"Authorization", "Bearer " + token});
    // The token must not leave on a weaker scheme than the one the base URL asks for.
    const auto target = net::ParseUrl(request.url);
    if (!target) return;
    request.check_redirect = [want = target->scheme](const net::Url& next) -> util::Status {
        if (next.scheme != want) return util::Errorf("redirect to {} refused", next.scheme);
        return util::Ok();
    };
    // Whatever comes back, or nothing at all: the local sign-out goes on.
    (void)client.Do(request);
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

util::Status RunLogout(const util::Context& context, const Args&, const cli::FlagMap&) {
    return LogoutWith(
        [](const std::string& base, const std::string& token) { RevokeToken(base, token); },
        &context);
}

}  // namespace cmd
