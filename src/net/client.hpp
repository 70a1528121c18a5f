// The HTTP/1.1 client: http and https (TLS 1.2 or later, verified against the system trust
// store; the TLS set-up is made only for the first https request), proxies from the environment,
// an overall time-out per request, cancellation by a util::Context, at most 10 redirects.
//
// Errors look like this: `Post "http://192.0.2.1:8080/path": dial tcp 192.0.2.1:8080:
// connect: connection refused`, that is the method with only its first letter in upper case,
// the URL in double quotes, and the cause. Causes: "dial tcp ADDR: connect: ...", "dial tcp:
// lookup HOST: no such host", "context deadline exceeded (Client.Timeout exceeded while awaiting
// headers)" (or "... while reading body"), "context canceled", "stopped after 10 redirects",
// "unsupported protocol scheme \"ftp\"", "tls: failed to verify certificate: x509: ...",
// "EOF", "unexpected EOF", "response body too large (limit N bytes)". An error returned by a
// caller's on_head or on_body callback comes back unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace net {

// Which proxy a request goes through (nullopt: direct).
using ProxyFunc = std::function<util::Result<std::optional<Url>>(const Url&)>;

// ProxyFor over a fixed environment.
ProxyFunc EnvironmentProxy(ProxyEnvironment env);
// Always direct.
ProxyFunc NoProxy();

// The product's name and version (version::UserAgent).
std::string DefaultUserAgent();

struct Response {
    int status = 0;
    std::string reason;                           // as received; may be empty
    Headers headers;                              // as received, in order
    std::optional<std::uint64_t> content_length;  // declared length, if any
    std::string body;        // empty when the request streams its body (Request::on_body)
    bool truncated = false;  // the body was cut at the limit (Request::truncate_at_limit)
    std::string url;         // the URL that answered, after redirects

    // Code and reason phrase as received: "204 No Content"; a long phrase is cut
    // (util::CutPeerText), as this text goes into error messages.
    std::string StatusText() const;
};

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent as given after Host, the client's User-Agent (unless these name one),
    // Content-Length and a plain-http proxy's credentials. Authorization is dropped when a
    // redirect leads to another host.
    Headers headers;
    // Sent with Content-Length; POST, PUT and PATCH send "Content-Length: 0" without a body.
    std::string body;
    // Overrides the client's proxy choice for this request.
    ProxyFunc proxy;
    // Overrides the client's cap on the response body.
    std::optional<std::uint64_t> max_body_bytes;
    // Reaching the cap ends the body quietly (Response::truncated) instead of failing.
    bool truncate_at_limit = false;
    // Called once the final response's head has arrived (no redirect), before its body.
    std::function<util::Status(const Response&)> on_head;
    // When set, the body goes here piece by piece instead of into Response::body.
    std::function<util::Status(std::string_view)> on_body;
    // Called before a redirect to `next` is followed; its error stops the request.
    std::function<util::Status(const Url& next)> check_redirect;
};

struct ClientOptions {
    // For each request as a whole: connecting, sending, redirects, head and body. Zero: none.
    std::chrono::milliseconds timeout{30000};
    std::string user_agent = DefaultUserAgent();
    // Empty: ProxyFor over the process environment as it was when the client was made.
    ProxyFunc proxy;
    int max_redirects = 10;
    std::uint64_t max_body_bytes = 16 * 1024 * 1024;
};

// Safe for concurrent use by several threads; each request uses its own connection. Do is
// DoAll of one request.
class Client {
  public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `request`, following redirects; any status is a response, not an error. With a
    // context, cancelling it aborts the request under way ("context canceled").
    util::Result<Response> Do(const Request& request, const util::Context* context = nullptr) const;

    // Sends every request at once and calls `done` with each one's index and result as it
    // ends, one call at a time; returns when all have ended. Each request has the client's
    // whole time-out, and the results and errors are those of Do. One poll loop on the calling
    // thread drives every connection, plain or TLS, direct or through a proxy, redirects
    // included; only name lookups run on threads of their own.
    void DoAll(const std::vector<Request>& requests, const util::Context* context,
               const std::function<void(std::size_t, util::Result<Response>)>& done) const;

  private:
    void Run(std::span<const Request> requests, const util::Context* context,
             const std::function<void(std::size_t, util::Result<Response>)>& done) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace net
