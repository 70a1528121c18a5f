// A small HTTP/1.1 server: every reply has a Date header and Content-Length, errors are plain
// text with "X-Content-Type-Options: nosniff", unknown paths get "404 page not found\n" and an
// unclean path a 301 to its cleaned form. Handlers run on threads of their own; the server
// logs nothing (queries and bodies carry secrets).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "util/error.hpp"

namespace net {

struct ServerRequest {
    std::string method;     // as received ("POST")
    std::string target;     // the request target as received ("/callback?token=...")
    std::string path;       // percent-decoded path of the target
    std::string raw_query;  // after "?", still encoded
    Headers headers;        // as received, in order
    std::string body;
};

struct ServerResponse {
    int status = 200;
    // Written sorted by name (in canonical form). Without a Content-Type, a non-empty body gets
    // one judged from its first bytes (HTML, XML, binary or plain text).
    Headers headers;
    std::string body;
    // Runs on the server's thread once writing the reply has ended: after the whole reply went
    // out, or after the write failed or found the connection gone. It must not block; it may
    // call Server::BeginShutdown.
    std::function<void()> after_write;

    // Sets (replaces) a header.
    void SetHeader(std::string_view name, std::string value);
    // A plain-text error reply: `text` and "\n" as "text/plain; charset=utf-8" with "nosniff".
    void Error(int code, std::string_view text);
};

// Runs on a thread of its own for each request; an exception becomes a 500 reply.
using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

struct ServerOptions {
    // Time for a request's head, counted from when the connection waits for it (so it also
    // bounds an idle keep-alive connection). Zero: none. The defaults keep a silent or slow
    // peer from holding a connection for long.
    std::chrono::milliseconds header_timeout{10000};
    // Time for the whole request, head and body, counted the same way. Zero: none.
    std::chrono::milliseconds read_timeout{30000};
    std::size_t max_header_bytes = 1024 * 1024;
    // A longer body is answered with 413 and the connection is closed.
    std::uint64_t max_body_bytes = 1024 * 1024;
    // When a new connection arrives at the bound, the one that has waited longest for its
    // request to arrive is closed to make room: first among those without a complete request
    // head (idle ones included), then among those still sending a body, then among those
    // whose peer has not taken its reply for a second, last among answered ones that are
    // closing. Connections whose request is in a handler are never closed; while all are,
    // further connections wait.
    std::size_t max_connections = 64;
};

// The server's one seam for tests, which play the servers a client talks to and must also
// play broken ones. The product passes none.
struct ServerTestHooks {
    // Serves paths without a route, in place of the 404 reply; runs as a route's handler
    // does. Returns false to close the connection without any reply.
    std::function<bool(const ServerRequest&, ServerResponse&)> unrouted;
    // Runs on the server's thread once it has taken up a new connection: true when it serves
    // it, false when it holds it back until a connection can be spared (it runs again when
    // the server then serves it), so that a test can wait for the decision.
    std::function<void(bool served)> on_admit;
};

class Server {
  public:
    // Listens on `ip` (a literal IPv4 or IPv6 address, never resolved) at `port` (0: chosen by
    // the system) and serves `routes` (exact paths) on a thread of its own. Errors read
    // "listen tcp IP:PORT: bind: address already in use". `test_hooks` (copied) is for tests
    // alone.
    static util::Result<std::unique_ptr<Server>> Start(std::string_view ip, std::uint16_t port,
                                                       std::map<std::string, Handler> routes,
                                                       ServerOptions options = {},
                                                       const ServerTestHooks* test_hooks = nullptr);
    ~Server();  // Close()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const;

    // Graceful shutdown: stops listening at once, closes idle connections, lets requests under
    // way finish their replies and then closes their connections. When connections remain
    // after `grace`, they are closed and the result is the error "context deadline exceeded".
    // Must not be called from a handler or an after_write hook (use BeginShutdown there).
    util::Status Shutdown(std::chrono::milliseconds grace);
    // The same without waiting; `done` (optional) runs on the server's thread at the end.
    // Safe from any thread, also from handlers and hooks.
    void BeginShutdown(std::chrono::milliseconds grace,
                       std::function<void(util::Status)> done = {});
    // Closes the listener and every connection at once and waits for running handlers.
    // Closing twice, or after a shutdown, does nothing. Not from a handler or hook.
    void Close();

  private:
    struct Impl;
    friend class ServerConnection;
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
