// A signed-in state for tests: sign-in tokens with a chosen expiry and a config.json holding
// one, for the commands that need the user signed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/sandbox.hpp"

namespace support {

// "header.<base64url of {"exp":exp}>.signature": what the web service hands over.
std::string TokenExpiringAt(std::int64_t exp);
// A token valid for an hour from now.
std::string ValidToken();

// Writes ~/.vopsel/config.json (0600 in a 0700 directory) signed in with `token` as `email`.
void WriteSignedInConfig(const Sandbox& sandbox, const std::string& token,
                         std::string_view email = "me@example.com");

}  // namespace support
