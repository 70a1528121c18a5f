// One hop of a request (its first target, or a redirect's), what goes on the wire for it, and
// how a redirect leads to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/client.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "util/error.hpp"

namespace net::detail {

// What changes from one hop of a request to the next as redirects are followed.
struct Hop {
    Url url;
    std::string method;
    std::string body;
    Headers headers;
    std::string first_host;
    int redirects = 0;
};

Hop StartHop(const Request& request, Url url);

// The error `request` ends with when the client fails it at `hop`: `Method "URL": cause`.
util::Error HopError(const Request& request, const Hop& hop, std::string_view cause);

// The request's head and body as sent. Plain http through a proxy asks it for the absolute
// URL; https tunnels instead.
std::string Wire(const Hop& hop, const std::optional<Url>& proxy, const std::string& user_agent);

// The CONNECT request that opens a tunnel through `proxy` to the host of `url`.
std::string TunnelRequest(const Url& url, const Url& proxy, const std::string& user_agent);

// An answer that the client follows instead of returning.
bool IsFollowedRedirect(const Response& response);

// Points `hop` at the redirect's target: POST becomes GET without its body except after 307
// and 308, and credentials stay behind when the host changes. The error is the request's:
// the client's own, or the one the request's check_redirect returned.
util::Status FollowRedirect(Hop& hop, const Response& response, const Request& request,
                            int max_redirects);

}  // namespace net::detail
