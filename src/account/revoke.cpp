#include "account/revoke.hpp"

#include <functional>
#include <string_view>

#include "config/endpoints.hpp"
#include "net/client.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "util/error.hpp"

namespace account {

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

}  // namespace account
