/*
 * Carries a request from one hop to the next. StartHop seeds a Hop from the request, Wire and
 * TunnelRequest render what is sent for it, and FollowRedirect rewrites it in place for the next
 * target. HopError frames each failure with the hop's current URL.
 */
#include "net/hop.hpp"

#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/errors.hpp"
#include "util/base64.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace net::detail {
namespace {

// "Proxy-Authorization: Basic ...\r\n" from the user information of a proxy URL, or empty.
std::string ProxyAuthorization(const Url& proxy) {
    // Userinfo "user:p%40ss" gives "user:p@ss" before Base64. With no colon the password is empty,
    // and an escape that fails to decode drops the header altogether.
    if (proxy.userinfo.empty()) return {};
    const auto colon = proxy.userinfo.find(':');
    auto user = PathUnescape(proxy.userinfo.substr(0, colon));
    auto password =
        PathUnescape(colon == std::string::npos ? std::string() : proxy.userinfo.substr(colon + 1));
    if (!user || !password) return {};
    return "Proxy-Authorization: Basic " + util::Base64Encode(*user + ":" + *password) + "\r\n";
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Hop StartHop(const Request& request, Url url) {
    Hop hop;
    // Kept in lower case, the form FollowRedirect compares against when it decides whether to drop
    // credentials.
    hop.first_host = util::AsciiLower(url.host);
    hop.url = std::move(url);
    hop.method = request.method.empty() ? "GET" : request.method;
    hop.body = request.body;
    hop.headers = request.headers;
    return hop;
}

util::Error HopError(const Request& request, const Hop& hop, std::string_view cause) {
    // After a redirect the URL is the peer's choice, and may be as long as a head.
    const std::string url = hop.url.Str();
    return RequestError(request.method, hop.redirects > 0 ? util::CutPeerText(url) : url, cause);
}

std::string Wire(const Hop& hop, const std::optional<Url>& proxy, const std::string& user_agent) {
    const Url& url = hop.url;
    // Only plain http is forwarded through the proxy. For https, `via_proxy` is false, so the
    // target stays in origin form and no Proxy-Authorization is added here.
    const bool via_proxy = proxy && url.scheme == "http";
    std::string wire = fmt::format(
        "{} {} HTTP/1.1\r\nHost: {}\r\n", hop.method,
        via_proxy ? "http://" + url.Authority() + url.RequestTarget() : url.RequestTarget(),
        url.Authority());
    if (!FindHeader(hop.headers, "User-Agent")) wire += "User-Agent: " + user_agent + "\r\n";
    // An empty POST, PUT or PATCH still sends "Content-Length: 0"; other methods send a length
    // only when they have a body.
    if (!hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")
        wire += fmt::format("Content-Length: {}\r\n", hop.body.size());
    if (via_proxy) wire += ProxyAuthorization(*proxy);
    // The caller's headers follow the ones the client adds, in the caller's order.
    for (const auto& header : hop.headers) wire += header.name + ": " + header.value + "\r\n";
    wire += "\r\n";
    wire += hop.body;
    return wire;
}

std::string TunnelRequest(const Url& url, const Url& proxy, const std::string& user_agent) {
    // Host and target are both host:port. The final CRLF ends the head, whether or not an
    // authorization line comes before it.
    return fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nUser-Agent: {1}\r\n{2}\r\n",
                       url.HostPort(), user_agent, ProxyAuthorization(proxy));
}

bool IsFollowedRedirect(const Response& response) {
    return IsRedirect(response.status) && FindHeader(response.headers, "Location").has_value();
}

util::Status FollowRedirect(Hop& hop, const Response& response, const Request& request,
                            int max_redirects) {
    // The caller has already found a Location header (IsFollowedRedirect), so `*location` below is
    // set.
    const auto location = FindHeader(response.headers, "Location");
    // Checked before parsing. With a limit of 10, the answer that would start an 11th hop ends the
    // request.
    if (hop.redirects >= max_redirects)
        return HopError(request, hop, fmt::format("stopped after {} redirects", max_redirects));
    auto next = ResolveReference(hop.url, *location);
    if (!next) {
        // The parser's message quotes the header again: cut there too, keeping why it failed.
        const std::string cut = util::CutPeerText(*location);
        std::string why = next.error().Message();
        if (const auto at = why.find(*location); at != std::string::npos)
            why.replace(at, location->size(), cut);
        return HopError(request, hop,
                        fmt::format("failed to parse Location header \"{}\": {}", cut, why));
    }
    if (request.check_redirect) {
        if (auto allowed = request.check_redirect(*next); !allowed) return allowed;
    }
    // After 301, 302 or 303 the body is always dropped, and any method other than GET or HEAD
    // becomes GET. After 307 and 308 both are kept.
    if (response.status != 307 && response.status != 308) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
    }
    // The new host is compared with the first hop's host, not the previous hop's. Once the request
    // leaves that host, the erased credentials do not come back.
    if (util::AsciiLower(next->host) != hop.first_host) {
        std::erase_if(hop.headers, [](const Header& h) {
            const std::string name = util::AsciiLower(h.name);
            return name == "authorization" || name == "cookie" || name == "www-authenticate" ||
                   name == "cookie2";
        });
    }
    hop.url = std::move(*next);
    ++hop.redirects;
    return util::Ok();
}

}  // namespace net::detail
