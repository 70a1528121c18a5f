// Sign-out: ask the web service to revoke the token, then clear it from config.json.
#pragma once

#include <functional>
#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

// Asks the service at `base` to revoke `token`; the outcome never matters.
using RevokeFunc = std::function<void(const std::string& base, const std::string& token)>;

// `logout` with the revocation given. A signal does not shorten it; one that comes while
// another process holds config.json's lock ends that wait (`context`).
util::Status LogoutWith(const RevokeFunc& revoke, const util::Context* context = nullptr);

}  // namespace cmd
