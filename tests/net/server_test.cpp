#include "net/server.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "net/url.hpp"
#include "support/context_wait.hpp"
#include "support/stalled_peers.hpp"
#include "test_peers.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

// Sends raw bytes and returns everything the server writes until it closes, with the Date
// header's value replaced by "<date>".
std::string Exchange(std::uint16_t port, std::string_view request) {
    // A fresh connection per call, so no case inherits state left on a connection by an earlier
    // request.
    const int fd = testing::Connect127(port);
    testing::SendAll(fd, request);
    // Returns only when the server closes the connection, so callers either ask for Connection:
    // close or count on an error reply or a shutdown to end it.
    std::string reply = testing::ReadUntilClose(fd);
    close(fd);
    // The Date value changes from second to second; masking it lets expected replies be written
    // out in full. The pattern stops at the first CR, so only that header's value is replaced.
    return std::regex_replace(reply, std::regex("Date: [^\r]*\r\n"), "Date: <date>\r\n");
}

// Port 0 lets the kernel choose a free port, which Port() reports afterwards. On failure the
// expectation records the error and nullptr is returned, because ASSERT macros cannot be used in a
// function that returns a value.
std::unique_ptr<Server> StartOrFail(std::map<std::string, Handler> routes,
                                    ServerOptions options = {},
                                    const ServerTestHooks* hooks = nullptr) {
    auto server = Server::Start("127.0.0.1", 0, std::move(routes), options, hooks);
    EXPECT_TRUE(server) << server.error().Message();
    return server ? std::move(*server) : nullptr;
}

TEST(Server, AnswersLikeGoNetHttp) {
    ServerOptions options;
    // A 10-byte body limit: the 2-byte `{}` body passes, and the 20-byte body further down gets
    // 413.
    options.max_body_bytes = 10;
    auto server = StartOrFail(
        {{"/ssh-key",
          [](const ServerRequest&, ServerResponse& response) {
              // 46 bytes with the trailing newline, which is the Content-Length the expected reply
              // carries.
              response.body = R"({"message":"public key added","success":true})"
                              "\n";
          }},
         {"/page",
          [](const ServerRequest&, ServerResponse& response) {
              // An explicit Content-Type is written where the handler set it, before Date. When
              // the handler leaves it out, the default text/plain is added after Content-Length.
              response.SetHeader("content-type", "text/html; charset=utf-8");
              response.body = "<!DOCTYPE html><html></html>";
          }},
         {"/limited",
          [](const ServerRequest&, ServerResponse& r) { r.Error(429, "Too many requests"); }}},
        options);
    const std::uint16_t port = server->Port();
    // Each pair is a raw request and the exact reply. Replies built by routing or handlers carry
    // Date and Content-Length, and error bodies end in a newline. Requests the parser rejects get
    // a bare 400 with neither header. The oversized chunk size has seventeen hex digits, one more
    // than a 64-bit value holds. The 413 request does not ask to close, yet the reply closes. The
    // doubled slash redirects and keeps the query.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n"
         "Connection: close\r\n\r\n404 page not found\n"},
        {"POST /ssh-key HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
         "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 46\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
         "{\"message\":\"public key added\",\"success\":true}\n"},
        {"GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nDate: <date>\r\n"
         "Content-Length: 28\r\nConnection: close\r\n\r\n<!DOCTYPE html><html></html>"},
        {"GET /limited HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 18\r\n"
         "Connection: close\r\n\r\nToo many requests\n"},
        {"POST /ssh-key HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n01234567890123456789",
         "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 25\r\n"
         "Connection: close\r\n\r\nRequest Entity Too Large\n"},
        {"GET //ssh-key?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Location: /ssh-key?x=1\r\nDate: <date>\r\nContent-Length: 47\r\nConnection: close\r\n\r\n"
         "<a href=\"/ssh-key?x=1\">Moved Permanently</a>.\n\n"},
        {"NOT A REQUEST\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
        // A chunk size beyond any integer, and one that is no number at all.
        {"POST /ssh-key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "10000000000000001\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
        {"POST /ssh-key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "zz\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
        // Two Host lines, whichever of them a handler would look at.
        {"GET /page HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
    };
    // A mismatch does not stop the loop, so every case is reported, and the request is streamed to
    // name the one that failed.
    for (const auto& [request, reply] : cases) EXPECT_EQ(Exchange(port, request), reply) << request;
}

// Fakes of the tool's peers answer every path themselves, and some play a peer that hangs up.
TEST(Server, TestHooksServeUnroutedPathsAndMayHangUp) {
    ServerTestHooks hooks;
    // The hook answers any path without a route. Returning false makes the server drop the
    // connection with no reply, which is the empty expected string. A throw becomes a 500, and
    // returning true sends the response it filled.
    hooks.unrouted = [](const ServerRequest& request, ServerResponse& response) {
        if (request.path == "/hang-up") return false;
        if (request.path == "/throws") throw std::runtime_error("fake failed");
        response.body = "unrouted " + request.path;
        return true;
    };
    // A routed path never reaches the hook: /routed is answered by its handler.
    auto server = StartOrFail(
        {{"/routed",
          [](const ServerRequest&, ServerResponse& response) { response.body = "routed"; }}},
        {}, &hooks);
    // Builds the default 200 reply around a body, with its size computed, so each case names only
    // the body.
    const auto ok = [](std::string_view body) {
        return fmt::format(
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: {}\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
            body.size(), body);
    };
    const std::pair<std::string, std::string> cases[] = {
        {"/routed", ok("routed")},
        {"/other", ok("unrouted /other")},
        {"/hang-up", ""},
        {"/throws",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 22\r\n"
         "Connection: close\r\n\r\nInternal Server Error\n"},
    };
    for (const auto& [path, reply] : cases) {
        EXPECT_EQ(Exchange(server->Port(),
                           "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                  reply)
            << path;
    }
}

// Any web page can make the browser request such paths from a local server.
TEST(Server, RedirectsToTheCleanPathEscapedSoItStaysOnThisServer) {
    // No routes at all, yet every target gets a 301: unclean paths are redirected before any route
    // lookup could answer 404.
    auto server = StartOrFail({});
    // The Location header takes the location unchanged, while the link in the HTML body is escaped
    // for HTML. That is why `&` and `'` differ between the two in the last case.
    const auto moved = [](std::string_view location, std::string_view href) {
        const std::string body = fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", href);
        return fmt::format(
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: {}\r\nDate: <date>\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            location, body.size(), body);
    };
    // Cleaning collapses repeated slashes and drops dot segments, then re-escapes the path.
    // Decoded CR, LF, angle brackets and non-ASCII bytes come back as uppercase %XX, so none can
    // end the header or add markup. An encoded slash is decoded and merged away, while an encoded
    // backslash stays escaped. The query after `?` is copied byte for byte, lowercase escapes
    // included.
    const struct {
        std::string target;
        std::string location;
        std::string href;  // the location as the page's link writes it, when that differs
    } cases[] = {
        {"//callback%0d%0a%0d%0a<script>alert(1)</script>",
         "/callback%0D%0A%0D%0A%3Cscript%3Ealert(1)%3C/script%3E", ""},
        {"/./%5Cevil.example/x", "/%5Cevil.example/x", ""},
        {"/.//%2F/evil.example", "/evil.example", ""},
        {"//a%20b%25%3F%23/caf\xc3\xa9%00?q=%0d%0a", "/a%20b%25%3F%23/caf%C3%A9%00?q=%0d%0a", ""},
        {"//-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@", "/-._~!$&amp;&#39;()*+,;=:@"},
    };
    // An empty href means the link shows the location unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(server->Port(),
                           "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                  moved(c.location, c.href.empty() ? c.location : c.href))
            << c.target;
    }
}

TEST(Server, AHeaderThatWouldBreakTheHeadGetsAPlain500) {
    // Proves the hook of a refused response never runs: the 500 replaces the whole response,
    // after_write included.
    std::atomic<bool> hook_ran{false};
    auto server = StartOrFail(
        {{"/value",
          [&](const ServerRequest& request, ServerResponse& response) {
              // The query value is percent-decoded, so %0d%0a reaches the header value as real CR
              // and LF bytes.
              response.SetHeader("X-Echo",
                                 FirstValue(ParseQuery(request.raw_query), "v").value_or(""));
              response.body = "secret";
              response.after_write = [&] { hook_ran = true; };
          }},
         {"/name", [](const ServerRequest& request, ServerResponse& response) {
              // The header name is pushed straight into headers, not through SetHeader, and the
              // server still refuses it when the reply is written.
              response.headers.push_back(
                  {FirstValue(ParseQuery(request.raw_query), "v").value_or(""), "1"});
              response.body = "secret";
          }}});
    // The handler's body "secret" is never sent. The 22 bytes are "Internal Server Error" plus a
    // newline.
    const std::string refused =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 22\r\n"
        "Connection: close\r\n\r\nInternal Server Error\n";
    // CR LF together, a lone LF, a lone CR and a NUL, first in a value, then in a name; each one
    // alone is enough for the 500.
    for (const char* target :
         {"/value?v=a%0d%0aSet-Cookie:%20x=1", "/value?v=a%0ab", "/value?v=a%0d", "/value?v=a%00b",
          "/name?v=Set-Cookie:%20x=1%0d%0aX", "/name?v=X%00"}) {
        EXPECT_EQ(Exchange(server->Port(), "GET " + std::string(target) +
                                               " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                  refused)
            << target;
    }
    EXPECT_FALSE(hook_ran);
    // A clean value is written as it is.
    EXPECT_EQ(Exchange(server->Port(),
                       "GET /value?v=a%20b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nX-Echo: a b\r\nDate: <date>\r\nContent-Length: 6\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nsecret");
}

TEST(Server, HandlerSeesTheRequestAndTheHookRunsAfterTheReply) {
    // The handler runs on a server thread, so the request is handed back through a promise and
    // checked after the client returns.
    std::promise<ServerRequest> seen;
    std::promise<void> written;
    auto server =
        StartOrFail({{"/callback", [&](const ServerRequest& request, ServerResponse& response) {
                          seen.set_value(request);
                          response.body = "done";
                          response.after_write = [&] { written.set_value(); };
                      }}});
    // NoProxy keeps the loopback request from going through any proxy set in the environment.
    Client client(ClientOptions{.timeout = 5s, .user_agent = "t", .proxy = NoProxy()});
    auto response = client.Do({.method = "PUT",
                               .url = "http://127.0.0.1:" + std::to_string(server->Port()) +
                                      "/callback?token=a%2Bb&email=me%40x.org",
                               .headers = {{"X-Test", "1"}},
                               .body = "payload"});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->body, "done");
    // The hook runs after the reply is written, which can come after the client already has the
    // body, hence a bounded wait rather than an immediate check.
    EXPECT_EQ(written.get_future().wait_for(2s), std::future_status::ready);
    const ServerRequest request = seen.get_future().get();
    EXPECT_EQ(request.method, "PUT");
    // The target keeps its percent escapes. path and raw_query are the parts before and after `?`,
    // neither of them decoded.
    EXPECT_EQ(request.target, "/callback?token=a%2Bb&email=me%40x.org");
    EXPECT_EQ(request.path, "/callback");
    EXPECT_EQ(request.raw_query, "token=a%2Bb&email=me%40x.org");
    // Header lookup ignores case: the client sent X-Test.
    EXPECT_EQ(FindHeader(request.headers, "x-test"), "1");
    EXPECT_EQ(request.body, "payload");
}

TEST(Server, ServesSeveralRequestsOnOneConnection) {
    auto server =
        StartOrFail({{"/a", [](const ServerRequest&, ServerResponse& r) { r.body = "1"; }}});
    // Both requests go out in one send. The first leaves the connection open, so the server must
    // parse the second from bytes it has already read, and the second's Connection: close ends the
    // exchange.
    const std::string two =
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string reply = Exchange(server->Port(), two);
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '1') >= 2, true) << reply;
    // The search starts at offset 1, past the first status line, so a match proves a second
    // response came on the same connection.
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK", 1) != std::string::npos, true) << reply;
}

TEST(Server, CutsOffASlowClient) {
    ServerOptions options;
    options.header_timeout = 200ms;
    auto server = StartOrFail({{"/a", [](const ServerRequest&, ServerResponse&) {}}}, options);
    const int fd = testing::Connect127(server->Port());
    // The head stops mid-header, so only header_timeout can end the wait.
    testing::SendAll(fd, "GET /a HTTP/1.1\r\nHost:");
    const auto start = std::chrono::steady_clock::now();
    // The 3 s cap on the read is well above the 200 ms timeout, so an early close is the server's
    // doing.
    const std::string reply = testing::ReadUntilClose(fd, 3000);
    const auto waited = std::chrono::steady_clock::now() - start;
    close(fd);
    // The slow client is closed without any reply, not even an error status.
    EXPECT_EQ(reply, "");
    // The lower bound leaves 50 ms of slack under the timeout, and the upper bound shows the 3 s
    // read cap was not what ended it.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2s);
}

TEST(Server, ShutdownLetsARequestInFlightFinish) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future, so the handler can wait on it while the test keeps the promise to release
    // it later.
    auto released = release.get_future().share();
    auto server = StartOrFail({{"/slow", [&](const ServerRequest&, ServerResponse& response) {
                                    entered.set_value();
                                    released.wait();
                                    response.body = "finished";
                                }}});
    const std::uint16_t port = server->Port();
    // The request does not ask to close, so after its reply only the shutdown ends the exchange.
    auto reply = std::async(std::launch::async, [&] {
        return Exchange(port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    // An idle connection is closed by the shutdown at once.
    const int idle = testing::Connect127(port);
    // Waits until the handler runs, so the shutdown finds a request in flight.
    entered.get_future().wait();
    // Shutdown blocks until connections finish or 5 s pass, so it runs on its own thread while the
    // test checks the idle connection and the listener.
    auto shutdown = std::async(std::launch::async, [&] { return server->Shutdown(5s); });
    EXPECT_EQ(testing::ReadUntilClose(idle, 2000), "");
    close(idle);
    // A refused connection gives -1: the listener closed before the in-flight request finished.
    EXPECT_EQ(testing::Connect127(port), -1);  // no longer listening
    release.set_value();
    // A true status, returned well within 5 s, once the released handler's reply has gone out.
    EXPECT_TRUE(shutdown.get());
    // The reply says Connection: close although the request did not ask for it, because the server
    // is shutting down.
    EXPECT_EQ(reply.get(),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 8\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: close\r\n\r\nfinished");
}

TEST(Server, ShutdownDeadlineClosesWhatIsLeft) {
    std::promise<void> entered;
    // Cancelling this context at the end frees the handler, which would otherwise wait its full 10
    // s.
    util::Context stop;
    auto server = StartOrFail({{"/stuck", [&](const ServerRequest&, ServerResponse&) {
                                    entered.set_value();
                                    support::WaitFor(stop, 10s);
                                }}});
    auto reply = std::async(std::launch::async, [&, port = server->Port()] {
        return Exchange(port, "GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    entered.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    // The 100 ms deadline is far shorter than the handler's wait, so the deadline is what ends the
    // shutdown.
    const util::Status status = server->Shutdown(100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(status);
    // A deadline that cuts a shutdown short makes it fail with this message instead of returning
    // true.
    EXPECT_EQ(status.error().Message(), "context deadline exceeded");
    // The stuck connection is closed with no reply written.
    EXPECT_EQ(reply.get(), "");
    stop.Cancel();
}

// The handler's work is done whether or not its reply reaches the peer, so the hook runs
// also when the peer has reset the connection before the reply is written.
TEST(Server, HookRunsWhenThePeerIsGoneBeforeTheReply) {
    std::promise<void> handling;
    std::promise<void> peer_gone;
    std::promise<void> hooked;
    // Shared, so the handler can wait on it by reference.
    auto gone = peer_gone.get_future().share();
    auto server = StartOrFail({{"/k", [&](const ServerRequest&, ServerResponse& response) {
                                    handling.set_value();
                                    gone.wait();
                                    response.body = "ok";
                                    response.after_write = [&] { hooked.set_value(); };
                                }}});
    const int fd = testing::Connect127(server->Port());
    ASSERT_GE(fd, 0);
    testing::SendAll(fd, "GET /k HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(handling.get_future().wait_for(5s), std::future_status::ready);
    // The reset comes while the handler is still blocked, so the reply that follows is written to
    // a connection the peer has already given up.
    testing::Reset(fd);
    peer_gone.set_value();
    // The hook fires even though writing the reply to the reset connection cannot have succeeded.
    EXPECT_EQ(hooked.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Server, HookMayBeginTheShutdown) {
    std::promise<util::Status> finished;
    // Declared before it is assigned so the hook's reference capture reads the pointer set by the
    // assignment.
    std::unique_ptr<Server> server;
    server = StartOrFail({{"/once", [&](const ServerRequest&, ServerResponse& response) {
                               response.body = "ok";
                               response.after_write = [&] {
                                   // The status arrives through the callback, not as a return
                                   // value, and the test waits on it through `finished`.
                                   server->BeginShutdown(
                                       5s, [&](const util::Status& s) { finished.set_value(s); });
                               };
                           }}});
    const std::uint16_t port = server->Port();
    EXPECT_NE(Exchange(port, "GET /once HTTP/1.1\r\nHost: x\r\n\r\n").find("\r\n\r\nok"),
              std::string::npos);
    auto done = finished.get_future();
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    // After the shutdown the listener is gone.
    EXPECT_EQ(testing::Connect127(port), -1);
}

// Waits until the server closes `fd` (true) or `timeout_ms` pass without that (false); what
// the server sends before is dropped.
bool ClosedByServer(int fd, int timeout_ms) {
    char buffer[512];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        // A timeout of 0 makes this an instant check, which the tests use to show a connection is
        // still open.
        if (poll(&entry, 1, timeout_ms) <= 0) return false;
        // 0 from recv is an orderly close and a negative value is an error such as a reset; both
        // count as closed. Data received is dropped, and the loop waits again.
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// Reads `count` bytes, or what came before the peer closed or 2 seconds passed without data.
std::string ReadBytes(int fd, std::size_t count) {
    // Sized to the full count up front, then cut down to what arrived.
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        pollfd entry{fd, POLLIN, 0};
        // The 2 s limit applies to each wait for data, not to the whole read.
        if (poll(&entry, 1, 2000) <= 0) break;
        const ssize_t n = recv(fd, out.data() + got, count - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// The most a TCP socket's send buffer grows to on this system.
std::size_t SendBufferLimit() {
    // The file holds three numbers, the minimum, default and largest send buffer, and only the
    // third is used. When the file cannot be read, 4 MiB is returned instead.
    std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t low = 0, start = 0, most = 0;
    if (file >> low >> start >> most) return most;
    return 4 * 1024 * 1024;
}

// A connection to 127.0.0.1 with a receive buffer of a few kilobytes.
int ConnectTakingLittle(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int size = 4096;
    // Set before connect so the small buffer is already in place when the connection's receive
    // window is set up.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// What the server decided for each new connection, in order (ServerTestHooks::on_admit).
class Admissions {
  public:
    // The returned function captures this, so the Admissions object must outlive the server that
    // calls it. Each call appends under the lock and wakes any Wait.
    std::function<void(bool)> Hook() {
        return [this](bool served) {
            std::lock_guard lock(mutex_);
            decisions_.push_back(served);
            changed_.notify_all();
        };
    }
    // The decisions once there are `count` of them (or after 5 seconds).
    std::vector<bool> Wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        // On the 5 s timeout it returns whatever has arrived so far, so a comparison fails with a
        // short list instead of hanging.
        changed_.wait_for(lock, 5s, [&] { return decisions_.size() >= count; });
        return decisions_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> decisions_;
};

TEST(Server, DefaultsLimitHowLongAPeerMayTakeOverItsRequest) {
    const ServerOptions defaults;
    EXPECT_EQ(defaults.header_timeout, 10s);
    EXPECT_EQ(defaults.read_timeout, 30s);
    EXPECT_EQ(defaults.max_connections, 64u);
}

// Any local process can connect: peers that fill the connection bound without finishing a
// request must not keep a real one waiting until their time-outs.
TEST(Server, StalledPeersCannotKeepARealRequestOut) {
    // Returns the limit actually obtained, which may be lower than asked for.
    const std::size_t limit = support::RaiseOpenFileLimit(1400);
    ASSERT_GT(limit, 256u) << "too few descriptors for the test";
    const std::pair<std::size_t, support::Stall> cases[] = {
        {64, support::Stall::kSilent},   {1000, support::Stall::kSilent},
        {64, support::Stall::kHalfHead}, {1000, support::Stall::kHalfHead},
        {64, support::Stall::kHalfBody}, {1000, support::Stall::kHalfBody},
    };
    for (const auto& [wanted, stall] : cases) {
        auto server = StartOrFail(
            {{"/callback", [](const ServerRequest&, ServerResponse& r) { r.body = "ok"; }}});
        // Keeps 200 descriptors in reserve for the server and the test. For example, with a limit
        // of 1024 the case of 1000 peers runs with 824.
        const std::size_t count = std::min(wanted, limit - 200);
        support::StalledPeers peers(server->Port(), count, stall);
        Client client(ClientOptions{.timeout = 3s, .user_agent = "t", .proxy = NoProxy()});
        auto response = client.Do(
            {.url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/callback?token=t"});
        ASSERT_TRUE(response) << count << " peers: " << response.error().Message();
        EXPECT_EQ(response->body, "ok");
        // The server kept within its bound: the others are gone.
        EXPECT_GE(peers.ClosedByServer(), count + 1 - 64) << count;
    }
}

TEST(Server, MakesRoomByClosingThePeerThatWaitedLongestForItsHead) {
    ServerOptions options;
    options.max_connections = 3;
    auto server = StartOrFail(
        {{"/a", [](const ServerRequest& request, ServerResponse& r) { r.body = request.body; }}},
        options);
    const std::uint16_t port = server->Port();
    // The oldest has sent its head and is still sending the body: it is spared while any
    // other has not sent a whole head. The server's "100 Continue" tells that it has the head.
    const int sending = testing::Connect127(port);
    testing::SendAll(sending,
                     "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"
                     "Connection: close\r\n\r\n");
    // 25 bytes: the 21-byte status line plus two CRLF.
    EXPECT_EQ(ReadBytes(sending, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    // Half of the four body bytes, so this connection is in its body and no longer waiting for a
    // head.
    testing::SendAll(sending, "ab");
    // The server takes connections up in the order they arrive: `older` has waited longer.
    const int older = testing::Connect127(port);
    const int newer = testing::Connect127(port);
    // Half a head: this one has also not finished its head, but it arrived after `older`.
    testing::SendAll(newer, "GET /a HTTP/1.1\r\n");

    // The fourth connection, over the bound of three, so room must be made.
    const int real = testing::Connect127(port);
    EXPECT_TRUE(ClosedByServer(older, 2000));
    testing::SendAll(real, "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(testing::ReadUntilClose(real, 2000).find("200 OK"), std::string::npos);
    // `real` has been served: the room it needed was made, by `older` alone.
    EXPECT_FALSE(ClosedByServer(newer, 0));
    EXPECT_FALSE(ClosedByServer(sending, 0));
    // The remaining body bytes; the handler echoes the body, so "abcd" shows the spared connection
    // was served in full.
    testing::SendAll(sending, "cd");
    EXPECT_NE(testing::ReadUntilClose(sending, 2000).find("\r\n\r\nabcd"), std::string::npos);
    for (const int fd : {sending, older, newer, real}) close(fd);
}

TEST(Server, PeersThatDoNotTakeTheirRepliesCannotKeepARealRequestOut) {
    ServerOptions options;
    options.max_connections = 2;
    // A reply larger than the server's socket may buffer, to peers that take next to nothing
    // (a small receive buffer): once its handler has run, it can never be written out.
    const std::string big(SendBufferLimit() + 1024 * 1024, 'x');
    std::mutex mutex;
    std::condition_variable changed;
    int handled = 0;
    auto server =
        StartOrFail({{"/big",
                      [&](const ServerRequest&, ServerResponse& r) {
                          r.body = big;
                          std::lock_guard lock(mutex);
                          ++handled;
                          changed.notify_all();
                      }},
                     {"/a", [](const ServerRequest&, ServerResponse& r) { r.body = "a"; }}},
                    options);
    std::vector<int> stalled;
    // Two stalled peers fill the bound of two.
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(ConnectTakingLittle(server->Port()));
        testing::SendAll(stalled.back(), "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    {
        std::unique_lock lock(mutex);
        // Both handlers have run, so both connections are past their handlers and stuck writing.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return handled == 2; }));
    }
    Client client(ClientOptions{.timeout = 5s, .user_agent = "t", .proxy = NoProxy()});
    // A third connection that can only be admitted if one stalled peer is closed.
    auto response = client.Do({.url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/a"});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->body, "a");
    // The room was made by closing a peer whose reply had stalled.
    pollfd ends[2] = {{stalled[0], POLLIN, 0}, {stalled[1], POLLIN, 0}};
    bool closed = false;
    char buffer[64 * 1024];
    // Drains both stalled ends; recv returns reply bytes until the server closes one, which gives
    // 0 or an error. The loop also stops after 2 s with no activity.
    while (!closed && poll(ends, 2, 2000) > 0) {
        for (const pollfd& end : ends) {
            if (end.revents != 0 && recv(end.fd, buffer, sizeof buffer, 0) <= 0) closed = true;
        }
    }
    EXPECT_TRUE(closed);
    for (const int fd : stalled) close(fd);
}

TEST(Server, AConnectionInAHandlerIsNotClosedToMakeRoom) {
    ServerOptions options;
    // A bound of one, taken by the connection held in its handler.
    options.max_connections = 1;
    Admissions admissions;
    ServerTestHooks hooks;
    // on_admit reports true when a new connection is served and false when it is held back.
    hooks.on_admit = admissions.Hook();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto server =
        StartOrFail({{"/slow",
                      [&](const ServerRequest&, ServerResponse& r) {
                          entered.set_value();
                          released.wait();
                          r.body = "slow";
                      }},
                     {"/a", [](const ServerRequest&, ServerResponse& r) { r.body = "a"; }}},
                    options, &hooks);
    const int busy = testing::Connect127(server->Port());
    testing::SendAll(busy, "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    entered.get_future().wait();
    const int second = testing::Connect127(server->Port());
    testing::SendAll(second, "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The server holds `second` back instead of closing the busy one for it.
    EXPECT_EQ(admissions.Wait(2), (std::vector<bool>{true, false}));
    release.set_value();
    EXPECT_NE(testing::ReadUntilClose(busy, 2000).find("\r\n\r\nslow"), std::string::npos);
    EXPECT_NE(testing::ReadUntilClose(second, 2000).find("200 OK"), std::string::npos);
    // Once the busy connection ends, the held connection is admitted: a third decision, true.
    EXPECT_EQ(admissions.Wait(3), (std::vector<bool>{true, false, true}));
    close(busy);
    close(second);
}

// Sends `head`, then `unit` over and over, until the server answers (or `limit` bytes have
// gone); returns the answer.
std::string FloodUntilAnswered(std::uint16_t port, const std::string& head, const std::string& unit,
                               std::size_t limit) {
    const int fd = testing::Connect127(port);
    testing::SendAll(fd, head);
    std::string block;
    while (block.size() < 16 * 1024) block += unit;
    // Keeps sending 16 KiB blocks until the limit, a failed send, 3 s without the socket being
    // writable, or any sign from the server.
    for (std::size_t sent = 0; sent < limit;) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        // Any event besides POLLOUT, such as data, a hangup or an error, means the server answered
        // or closed, so sending stops.
        if (poll(&p, 1, 3000) <= 0 || (p.revents & ~POLLOUT) != 0) break;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE, and
        // MSG_DONTWAIT keeps a full buffer from blocking the loop.
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply = testing::ReadUntilClose(fd);
    close(fd);
    return reply;
}

// Chunk extensions and the trailer count against neither the head's limit nor the body's:
// without a bound of their own a single connection would grow the server without end.
TEST(Server, BoundsChunkExtensionsAndTrailers) {
    auto server = StartOrFail(
        {{"/ssh-key", [](const ServerRequest&, ServerResponse& r) { r.body = "taken"; }}});
    const std::string head =
        "POST /ssh-key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string refused =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n\r\n400 Bad Request";
    // 32 MiB, far more than the bound the server must enforce, so a 400 proves the bound was hit.
    const std::size_t limit = 32 * 1024 * 1024;
    // An extension name that never ends.
    EXPECT_EQ(FloodUntilAnswered(server->Port(), head + "1;", "e", limit), refused);
    // Quoted extension values repeated without end.
    EXPECT_EQ(FloodUntilAnswered(server->Port(), head + "1;a=", "\"q\"", limit), refused);
    // A trailer that keeps adding fields and never ends.
    EXPECT_EQ(FloodUntilAnswered(server->Port(), head + "1\r\nx\r\n0\r\n", "X-T: y\r\n", limit),
              refused);
    // Within the bound both are read, and the trailer's fields reach the handler.
    const std::string fine =
        Exchange(server->Port(), head + "1;" + std::string(30000, 'e') + "\r\nx\r\n0\r\nX-T: " +
                                     std::string(30000, 't') + "\r\nConnection: close\r\n\r\n");
    // 30000 bytes each of extension and trailer value stay within the bound.
    EXPECT_NE(fine.find("200 OK"), std::string::npos) << fine.substr(0, 100);
}

// With fewer descriptors than its connection bound, the server runs out of them first: idle
// peers must not keep a real request out there either.
TEST(Server, OutOfDescriptorsMakesRoomAsAtTheBound) {
#if defined(__SANITIZE_ADDRESS__)
    // Under the lowered limit the sanitizers' own run-time finds no descriptor for its checks.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    auto server = StartOrFail(
        {{"/callback", [](const ServerRequest&, ServerResponse& r) { r.body = "ok"; }}});
    const std::uint16_t port = server->Port();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // New descriptors take the lowest free numbers: this leaves the server a dozen or so.
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator());
    rlimit low = saved;
    // New descriptors take the lowest free numbers, so this limit leaves the server about 12 for
    // accepting.
    low.rlim_cur = static_cast<rlim_t>(open + 12);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The peers live in a child process, whose descriptors do not count against ours.
    const pid_t child = fork();
    if (child == 0) {
        // The child gets the full limit back so it can open its 61 connections.
        setrlimit(RLIMIT_NOFILE, &saved);
        std::vector<int> idle;
        idle.reserve(60);
        // 60 idle connections, far more than the server has descriptors for.
        for (int i = 0; i < 60; ++i) idle.push_back(testing::Connect127(port));
        const int real = testing::Connect127(port);
        testing::SendAll(real, "GET /callback HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string reply = testing::ReadUntilClose(real, 5000);
        // _exit ends the child without running the exit handling it inherited from the test
        // process; the exit code tells whether the real request got its reply.
        _exit(reply.find("\r\n\r\nok") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The limit is restored before the check, so a failure does not leave the process starved of
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the real request got no answer";
}

TEST(Server, ListensOnlyOnLiteralAddresses) {
    // A host name is refused at once instead of being resolved.
    auto named = Server::Start("localhost", 0, {});
    EXPECT_EQ(named.error().Message(),
              "listen tcp localhost:0: address localhost: not an IP address");
    auto taken = StartOrFail({});
    // Binding the port a running server holds fails, and the error names the address and the bind
    // failure.
    auto again = Server::Start("127.0.0.1", taken->Port(), {});
    EXPECT_EQ(again.error().Message(), "listen tcp 127.0.0.1:" + std::to_string(taken->Port()) +
                                           ": bind: address already in use");
    // Port() reports the port the kernel chose, never the 0 that was asked for.
    EXPECT_NE(taken->Port(), 0);
}

}  // namespace
}  // namespace net
