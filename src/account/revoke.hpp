// Sign-out's request to the web service: the token stops working there too.
#pragma once

#include <chrono>
#include <string>

namespace account {

// The revocation request: an empty POST to "<base>/api/auth/revoke" with the bearer token,
// `timeout` for the whole exchange, redirects followed only within the base URL's scheme.
// The outcome never matters: the local sign-out goes on whatever comes back.
void RevokeToken(const std::string& base, const std::string& token,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace account
