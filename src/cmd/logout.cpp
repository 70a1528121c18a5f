#include "cmd/logout.hpp"

#include "cmd/login.hpp"
#include "config/config.hpp"
#include "util/output.hpp"

namespace cmd {

util::Status logoutWith(const RevokeFunc& revoke) {
    auto loaded = config::Load();
    if (!loaded) return loaded.error().wrap("failed to load config");
    config::Config& record = *loaded;
    if (!record.IsLoggedIn()) {
        util::Print("Not logged in.\n");
        return util::Ok();
    }
    const std::string email = record.Auth.Email;
    revoke(config::GetURLs(), record.Auth.Token);

    record.Auth = config::AuthConfig{};
    if (auto saved = config::Save(record); !saved) {
        return saved.error().wrap("failed to save config");
    }
    util::Printf("Logged out ({})\n", printableText(email));
    util::Print("Remote notifications are now disabled.\n");
    return util::Ok();
}

}  // namespace cmd
