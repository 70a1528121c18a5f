// Sign-out: ask the web service to revoke the token, then clear it from config.json.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& LogoutCmd();
util::Status RunLogout(const util::Context& context, const std::vector<std::string>& args,
                       const cli::FlagMap& flags);

// Asks the service at `base` to revoke `token`; the outcome never matters.
using RevokeFunc = std::function<void(const std::string& base, const std::string& token)>;

// `logout` with the revocation given (unset: account::RevokeToken). A signal does not shorten it;
// one that comes while another process holds config.json's lock ends that wait (`context`).
util::Status LogoutWith(const RevokeFunc& revoke, const util::Context* context = nullptr);

}  // namespace cmd
