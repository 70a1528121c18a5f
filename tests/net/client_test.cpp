/*
 * Tests net::Client against local peers: a FakeHttpServer that answers per path and records
 * requests, raw socket peers that send fixed bytes, a fake proxy, flooding peers and TLS servers
 * with a generated certificate. Each test builds a Client from Direct options, issues Do or DoAll,
 * and compares error messages exactly, since the client words its failures as Go's net/http does
 * ("Get \"url\": cause"). The areas covered are header building and validation, status-line
 * parsing, redirects, deadlines and cancellation through util::Context, body caps and streaming
 * callbacks, proxies, and TLS verification. DoAll is checked to end each request as Do would,
 * calling back once per index.
 */
#include "net/client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>
#include <tuple>

#include "net/server.hpp"
#include "support/fake_http_server.hpp"
#include "test_peers.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using support::FakeHttpServer;
using support::Reply;

// The default of 5s keeps a stuck test short. NoProxy keeps requests direct whatever the
// environment holds, and the fixed user agent lets header checks match exactly.
ClientOptions Direct(std::chrono::milliseconds timeout = 5s) {
    ClientOptions options;
    options.timeout = timeout;
    options.proxy = NoProxy();
    options.user_agent = "vopsel/test";
    return options;
}

// A port on which nothing listens.
std::uint16_t ClosedPort() {
    // Port 0 lets the system choose a free port. Closing the server then leaves it with nothing
    // listening, so a connect to it is refused.
    auto server = Server::Start("127.0.0.1", 0, {});
    const std::uint16_t port = (*server)->Port();
    (*server)->Close();
    return port;
}

// Comparing the recorded header list as a whole shows the client adds only Host, User-Agent and
// Content-Length, in that order, before the caller's own headers. The length 7 is the size of
// {"a":1}.
TEST(Client, PostsWithOnlyTheNeededHeaders) {
    FakeHttpServer server;
    server.Set("/notify", {.status = 200, .body = "ok"});
    Client client(Direct());
    Request request{.method = "POST", .url = server.Url("/notify"), .body = R"({"a":1})"};
    request.headers = {{"Content-Type", "application/json"}};
    auto response = client.Do(request);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->StatusText(), "200 OK");
    EXPECT_EQ(response->body, "ok");

    const auto recorded = server.Requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/notify");
    const Headers expected = {{"Host", "127.0.0.1:" + std::to_string(server.Port())},
                              {"User-Agent", "vopsel/test"},
                              {"Content-Length", "7"},
                              {"Content-Type", "application/json"}};
    EXPECT_EQ(recorded.headers, expected);
    EXPECT_EQ(recorded.body, R"({"a":1})");
}

// A POST with no body still declares a length of 0, while a GET declares none; the user agent is
// sent on both.
TEST(Client, EmptyPostCarriesZeroLengthAndGetNone) {
    FakeHttpServer server;
    server.Set("/api/auth/revoke", {});
    Client client(Direct());
    ASSERT_TRUE(client.Do({.method = "POST", .url = server.Url("/api/auth/revoke")}));
    ASSERT_TRUE(client.Do({.url = server.Url("/api/auth/revoke")}));
    const auto requests = server.Requests();
    EXPECT_EQ(requests.at(0).Header("Content-Length"), "0");
    EXPECT_EQ(requests.at(1).Header("Content-Length"), std::nullopt);
    EXPECT_EQ(requests.at(1).Header("User-Agent"), "vopsel/test");
}

TEST(Client, DefaultUserAgentNamesTheTool) {
    EXPECT_TRUE(DefaultUserAgent().starts_with("vopsel/"));
    EXPECT_GT(DefaultUserAgent().size(), std::string("vopsel/").size());
}

// StatusText keeps the phrase the server sent, not the standard one. A phrase that is only a
// trailing space, as in "404 ", gives just the code.
TEST(Client, KeepsTheReasonPhraseAsReceived) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", "204 No Content"},
        {"HTTP/1.1 500 Something Odd\r\nContent-Length: 0\r\n\r\n", "500 Something Odd"},
        {"HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", "404"},
    };
    for (const auto& [wire, status] : cases) {
        testing::RawServer server(wire);
        Client client(Direct());
        auto response =
            client.Do({.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/"});
        ASSERT_TRUE(response) << response.error().Message();
        EXPECT_EQ(response->StatusText(), status);
    }
    // The text goes into error messages: a long phrase is cut there, kept whole in `reason`.
    testing::RawServer verbose("HTTP/1.1 500 " + std::string(900000, 'R') +
                               "\r\nContent-Length: 0\r\n\r\n");
    auto response =
        Client(Direct()).Do({.url = "http://127.0.0.1:" + std::to_string(verbose.Port()) + "/"});
    ASSERT_TRUE(response) << response.error().Message();
    // 200 phrase characters are kept, then "...[cut]" marks the cut.
    EXPECT_EQ(response->StatusText(), "500 " + std::string(200, 'R') + "...[cut]");
    EXPECT_EQ(response->reason.size(), 900000u);
    // The free StatusText maps a code to its standard phrase and gives an empty string for a code
    // it does not know, such as 599.
    EXPECT_EQ(StatusText(404), "Not Found");
    EXPECT_EQ(StatusText(403), "Forbidden");
    EXPECT_EQ(StatusText(503), "Service Unavailable");
    EXPECT_EQ(StatusText(599), "");
}

// Phones' servers leave out the reason phrase or end the head's lines with a bare LF; both
// paths read such an answer as sent and still refuse a head that is really broken.
TEST(Client, ReadsLenientStatusLinesAndRefusesBrokenOnes) {
    // A single header name over 1,100,000 bytes long pushes the head past the client's head limit.
    const std::string over_cap = "HTTP/1.1 200 OK\n" + std::string(1100000, 'X') + ": y\n\n";
    // Each expected value is either the status text with the body in brackets or the error with
    // its `Get "url": ` prefix removed. A 100 Continue is skipped. An HTTP/1.0 answer without a
    // length is read until the connection closes. A chunked body is decoded even after a bare-LF
    // head. A status must be exactly three digits.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "200 [ok]"},
        {"HTTP/1.1 404\r\n\r\n", "404 []"},
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "200 OK [ok]"},
        {"HTTP/1.1 404\n\n", "404 []"},
        {"HTTP/1.1 500 Internal Server Error\nContent-Length: 0\n\n",
         "500 Internal Server Error []"},
        {"HTTP/1.1 201 Made\r\nX-A: 1\nContent-Length: 3\r\n\nabc", "201 Made [abc]"},
        {"HTTP/1.0 200\n\nuntil the end", "200 [until the end]"},
        {"HTTP/1.1 100 Continue\n\nHTTP/1.1 204\n\n", "204 []"},
        {"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\r\nok\r\n0\r\n\r\n", "200 OK [ok]"},
        {"HTTP/1.1 \r\n\r\n", "error: malformed HTTP response: bad status"},
        {"HTTP/1.1 20\n\n", "error: malformed HTTP response: bad status"},
        {"HTTP/1.1 2000 OK\n\n", "error: malformed HTTP response: bad status"},
        {"HTTP/1.1 2x0\r\n\r\n", "error: malformed HTTP response: bad status"},
        {over_cap, "error: malformed HTTP response: header limit exceeded"},
        {"HTTP/1.1 200 OK\nContent-", "error: unexpected EOF"},
    };
    Client client(Direct());
    for (const auto& [wire, expected] : cases) {
        testing::RawServer server(wire);
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
        // Stripping the per-URL prefix lets one table hold the expected errors for every peer.
        const auto outcome = [&](const util::Result<Response>& result) {
            const std::string prefix = "Get \"" + url + "\": ";
            if (!result) {
                const std::string message = result.error().Message();
                return "error: " +
                       (message.starts_with(prefix) ? message.substr(prefix.size()) : message);
            }
            return result->StatusText() + " [" + result->body + "]";
        };
        EXPECT_EQ(outcome(client.Do({.url = url})), expected) << wire.substr(0, 60);
        // The same wire is also read through DoAll with one request and no context, so both paths
        // are held to the same answers.
        std::string fanned;
        client.DoAll(
            {{.url = url}}, nullptr,
            [&](std::size_t, const util::Result<Response>& result) { fanned = outcome(result); });
        EXPECT_EQ(fanned, expected) << wire.substr(0, 60);
    }
}

// The head is split over many reads and holds a 100 Continue to skip and a mix of CRLF and bare LF
// line ends.
TEST(Client, ReadsAHeadThatArrivesAByteAtATime) {
    const std::string reply =
        "HTTP/1.1 100 Continue\n\nHTTP/1.1 200\r\nX-A: 1\nContent-Length: 2\n\nok";
    testing::AcceptLoop peer([&](int client) {
        testing::ReadRequest(client);
        const int one = 1;
        // TCP_NODELAY, together with the 1ms pause, sends each byte in its own segment instead of
        // letting the stack join them.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const char c : reply) {
            testing::SendAll(client, std::string_view(&c, 1));
            std::this_thread::sleep_for(1ms);
        }
        close(client);
    });
    auto response =
        Client(Direct()).Do({.url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/"});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->StatusText(), "200");
    // Headers come back in the order received, and the interim answer's head adds nothing to them.
    EXPECT_EQ(response->headers, (Headers{{"X-A", "1"}, {"Content-Length", "2"}}));
    EXPECT_EQ(response->body, "ok");
}

// The method in each message is written as Post or Get. A URL that cannot be parsed gets a "parse"
// prefix instead. The .invalid name is reserved and never resolves, which gives a stable lookup
// error.
TEST(Client, ErrorsReadLikeGo) {
    const std::uint16_t port = ClosedPort();
    Client client(Direct());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/notify";
    auto refused = client.Do({.method = "POST", .url = url});
    EXPECT_EQ(refused.error().Message(), "Post \"" + url +
                                             "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                             ": connect: connection refused");

    FakeHttpServer server;
    server.Set("/drop", {.drop = true});
    auto dropped = client.Do({.url = server.Url("/drop")});
    EXPECT_EQ(dropped.error().Message(), "Get \"" + server.Url("/drop") + "\": EOF");

    EXPECT_EQ(client.Do({.url = "ftp://127.0.0.1/x"}).error().Message(),
              "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
    EXPECT_EQ(client.Do({.url = "no scheme"}).error().Message(),
              "parse \"no scheme\": missing protocol scheme");
    auto unknown = client.Do({.url = "http://nonexistent.invalid/"});
    EXPECT_EQ(
        unknown.error().Message(),
        "Get \"http://nonexistent.invalid/\": dial tcp: lookup nonexistent.invalid: no such host");
}

// The cases cover CR, LF, a lone CR and NUL in a value, and CRLF, NUL and a quote in a name. Name
// errors quote the name with \r, \n, \x00 and \" escaped.
TEST(Client, RefusesALineBreakOrNulInAHeaderBeforeSendingAnything) {
    std::uint16_t port = 0;
    const int listener = testing::Listen127(port);
    // Non-blocking, so the accept below fails at once if no connection is queued instead of
    // waiting forever.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/auth/revoke";
    const std::string value_error =
        "Post \"" + url + "\": net/http: invalid header field value for \"Authorization\"";
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Authorization", "Bearer a.b.c\r\nContent-Length: 5", value_error},
        {"Authorization", "Bearer a.b.c\nX-Injected: 1", value_error},
        {"Authorization", "Bearer a.b.c\r", value_error},
        {"Authorization", std::string("Bearer a\0b", 10), value_error},
        {"X-A\r\nX-B", "1",
         "Post \"" + url + "\": net/http: invalid header field name \"X-A\\r\\nX-B\""},
        {std::string("X-\0\"", 4), "1",
         "Post \"" + url + "\": net/http: invalid header field name \"X-\\x00\\\"\""},
    };
    Client client(Direct());
    for (const auto& [name, value, error] : cases) {
        auto response = client.Do({.method = "POST", .url = url, .headers = {{name, value}}});
        ASSERT_FALSE(response) << name;
        EXPECT_EQ(response.error().Message(), error);
    }
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);  // no connection was even made
    close(listener);

    // A tab is part of a valid value.
    FakeHttpServer server;
    // A tab is kept in the value as sent.
    ASSERT_TRUE(client.Do({.url = server.Url("/"), .headers = {{"X-Tab", "a\tb"}}}));
    EXPECT_EQ(server.Requests().at(0).Header("X-Tab"), "a\tb");
}

// /r0 to /r10 each redirect to the next path and /r11 answers. Starting at /r1 takes 10 redirects
// (r1 to r2 up to r10 to r11) and succeeds. Starting at /r0 reaches /r10 after 10 redirects, and
// the 11th is refused, naming /r10 as the URL.
TEST(Client, FollowsAtMostTenRedirects) {
    FakeHttpServer server;
    for (int i = 0; i < 11; ++i)
        server.Set("/r" + std::to_string(i),
                   {.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
    server.Set("/r11", {.body = "end"});
    Client client(Direct());

    auto ten = client.Do({.url = server.Url("/r1")});
    ASSERT_TRUE(ten) << ten.error().Message();
    EXPECT_EQ(ten->body, "end");
    EXPECT_EQ(ten->url, server.Url("/r11"));

    auto eleven = client.Do({.url = server.Url("/r0")});
    EXPECT_EQ(eleven.error().Message(),
              "Get \"" + server.Url("/r10") + "\": stopped after 10 redirects");
}

TEST(Client, RedirectRules) {
    FakeHttpServer server;
    FakeHttpServer other;  // another host name for the same machine
    const std::string other_url = "http://localhost:" + std::to_string(other.Port());
    server.Set("/to-ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/file"}}});
    server.Set("/post-302", {.status = 302, .headers = {{"Location", "/landing"}}});
    server.Set("/post-307", {.status = 307, .headers = {{"Location", "/landing"}}});
    server.Set("/same-host", {.status = 302, .headers = {{"Location", "/landing"}}});
    server.Set("/other-host", {.status = 302, .headers = {{"Location", other_url + "/landing"}}});
    server.Set("/landing", {.body = "here"});
    other.Set("/landing", {.body = "there"});
    Client client(Direct());

    EXPECT_EQ(client.Do({.url = server.Url("/to-ftp")}).error().Message(),
              "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
    ASSERT_TRUE(client.Do({.method = "POST", .url = server.Url("/post-302"), .body = "x"}));
    ASSERT_TRUE(client.Do({.method = "POST", .url = server.Url("/post-307"), .body = "y"}));
    auto requests = server.Requests();
    // The ftp redirect adds one request, and each POST adds its own and the one to /landing, so
    // indices 2 and 4 are the followed requests.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].method, "GET");  // 302 turns POST into GET without a body
    EXPECT_EQ(requests[2].body, "");
    EXPECT_EQ(requests[4].method, "POST");  // 307 keeps both
    EXPECT_EQ(requests[4].body, "y");

    const Headers auth = {{"Authorization", "Bearer secret"}};
    ASSERT_TRUE(client.Do({.url = server.Url("/same-host"), .headers = auth}));
    EXPECT_EQ(server.Requests().back().Header("Authorization"), "Bearer secret");
    // Authorization is dropped when a redirect leaves for another host, while the same-host
    // redirect above kept it.
    auto moved = client.Do({.url = server.Url("/other-host"), .headers = auth});
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_EQ(moved->body, "there");
    EXPECT_EQ(other.Requests().at(0).Header("Authorization"), std::nullopt);
    // The peer's address goes into the error cut, where it is quoted and after a redirect.
    const std::string long_path(5000, 'p');
    server.Set("/to-long", {.status = 302, .headers = {{"Location", "ftp://h/" + long_path}}});
    server.Set("/to-bad", {.status = 302, .headers = {{"Location", "http://[" + long_path}}});
    const std::string cut = "...[cut]";
    EXPECT_EQ(client.Do({.url = server.Url("/to-long")}).error().Message(),
              "Get \"ftp://h/" + long_path.substr(0, 192) + cut +
                  "\": unsupported protocol scheme \"ftp\"");
    const std::string bad = "http://[" + long_path.substr(0, 192) + cut;
    auto to_bad = client.Do({.url = server.Url("/to-bad")});
    ASSERT_FALSE(to_bad);
    EXPECT_EQ(to_bad.error().Message(), "Get \"" + server.Url("/to-bad") +
                                            "\": failed to parse Location header \"" + bad +
                                            "\": parse \"" + bad + "\": missing ']' in host");
}

// The server waits 10s and the client 200ms; finishing under 2s shows the client stopped waiting
// on its own.
TEST(Client, TimeoutEndsARequestPromptly) {
    FakeHttpServer server;
    server.Set("/slow", {.delay = 10s});
    Client client(Direct(200ms));
    const auto start = std::chrono::steady_clock::now();
    auto response = client.Do({.method = "POST", .url = server.Url("/slow")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(response.error().Message(),
              "Post \"" + server.Url("/slow") +
                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

TEST(Client, TimeoutCoversTheBody) {
    // The head arrives at once, the body never ends.
    testing::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    // A listener of its own lets the peer send a head with a partial body and keep the connection
    // open, so the deadline falls while the body is being read. That wording differs from the one
    // used while awaiting headers.
    std::uint16_t port = 0;
    const int listener = testing::Listen127(port);
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        testing::ReadRequest(fd);
        testing::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        testing::ReadUntilClose(fd, 3000);
        close(fd);
    });
    Client client(Direct(200ms));
    auto response = client.Do({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    // The peer is joined only after Do returns, since it keeps the connection open until the
    // client lets go.
    peer.join();
    close(listener);
    EXPECT_EQ(response.error().Message(),
              "Get \"http://127.0.0.1:" + std::to_string(port) +
                  "/\": context deadline exceeded (Client.Timeout or context cancellation while "
                  "reading body)");
}

// The canceller waits until the server has seen the request, so the cancellation falls while the
// client awaits the delayed answer.
TEST(Client, CancellationAbortsARequestUnderWay) {
    FakeHttpServer server;
    server.Set("/slow", {.delay = 10s});
    Client client(Direct(30s));
    util::Context context;
    std::thread canceller([&] {
        server.WaitForRequests(1);
        context.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto response = client.Do({.url = server.Url("/slow")}, &context);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(response.error().Message(), "Get \"" + server.Url("/slow") + "\": context canceled");

    // An already cancelled context sends nothing.
    auto again = client.Do({.url = server.Url("/slow")}, &context);
    EXPECT_EQ(again.error().Message(), "Get \"" + server.Url("/slow") + "\": context canceled");
    // Only the first request reached the server.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// HangingPort gives a port whose connect never completes, and the test is skipped where the system
// does not produce one. Both the deadline and the cancellation must cut the connect itself, and
// the deadline error still reads as awaiting headers.
TEST(Client, DeadlineAndCancellationCutAHangingConnect) {
    const testing::HangingPort hanging;
    if (!hanging.Hangs()) GTEST_SKIP() << testing::HangingPort::kNoHang;
    const std::string url = "http://127.0.0.1:" + std::to_string(hanging.Port()) + "/";
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = Client(Direct(200ms)).Do({.url = url});
    EXPECT_EQ(timed_out.error().Message(),
              "Get \"" + url +
                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting "
                  "headers)");

    util::Context context;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        context.Cancel();
    });
    auto cancelled = Client(Direct(30s)).Do({.url = url}, &context);
    canceller.join();
    EXPECT_EQ(cancelled.error().Message(), "Get \"" + url + "\": context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The client's cap is 100 bytes against a 1000-byte body. By default the request fails. With
// truncate_at_limit the body is cut to the cap and marked. A per-request cap of 1000 overrides the
// client's, and a body exactly at the cap is not truncated.
TEST(Client, CapsTheBody) {
    FakeHttpServer server;
    server.Set("/big", {.body = std::string(1000, 'x')});
    ClientOptions options = Direct();
    options.max_body_bytes = 100;
    Client client(options);

    EXPECT_EQ(client.Do({.url = server.Url("/big")}).error().Message(),
              "Get \"" + server.Url("/big") + "\": response body too large (limit 100 bytes)");

    auto cut = client.Do({.url = server.Url("/big"), .truncate_at_limit = true});
    ASSERT_TRUE(cut) << cut.error().Message();
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->body, std::string(100, 'x'));

    auto exact = client.Do({.url = server.Url("/big"), .max_body_bytes = 1000});
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->body.size(), 1000u);
}

// on_head sees the head, with the declared length, before any body arrives. on_body then receives
// the pieces, and the returned response keeps no body. The 1 << 20 cap, 1,048,576 bytes, sits
// above the 300000 sent.
TEST(Client, StreamsTheBodyThroughCallbacks) {
    FakeHttpServer server;
    server.Set("/file", {.body = std::string(300000, 'y')});
    Client client(Direct());
    std::optional<std::uint64_t> declared;
    std::size_t received = 0;
    Request request{.url = server.Url("/file")};
    request.on_head = [&](const Response& head) {
        declared = head.content_length;
        return util::Ok();
    };
    request.on_body = [&](std::string_view piece) {
        received += piece.size();
        return util::Ok();
    };
    request.max_body_bytes = 1 << 20;
    auto response = client.Do(request);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(declared, 300000u);
    EXPECT_EQ(received, 300000u);
    EXPECT_TRUE(response->body.empty());

    // A callback's own error comes back unchanged.
    request.on_head = [](const Response& head) -> util::Status {
        return util::Errorf("file too large ({} bytes)", *head.content_length);
    };
    // The callback's error comes back without the `Get "url": ` prefix.
    EXPECT_EQ(client.Do(request).error().Message(), "file too large (300000 bytes)");
}

// What a request ended with, as a test compares it: the error text, or the status line, the
// body and the answering URL.
std::string Outcome(const util::Result<Response>& result) {
    // The URL is the one that finally answered, so a followed redirect shows its target.
    if (!result) return "error: " + result.error().Message();
    return result->StatusText() + " [" + result->body + "] " + result->url +
           (result->truncated ? " (truncated)" : "");
}

// Each callback's outcome is stored at its request's index, and each index is checked to be called
// back exactly once.
std::vector<std::string> AllAtOnce(const Client& client, const std::vector<Request>& requests,
                                   const util::Context* context = nullptr) {
    std::vector<std::string> outcomes(requests.size());
    std::vector<int> calls(requests.size());
    client.DoAll(requests, context, [&](std::size_t i, const util::Result<Response>& result) {
        outcomes.at(i) = Outcome(result);
        ++calls.at(i);
    });
    for (const int n : calls) EXPECT_EQ(n, 1);
    return outcomes;
}

// Each request is run through Do one at a time and then all together through DoAll, and the two
// lists of outcomes must match entry by entry. With a cap of 60000, /big's 70000 bytes fail, and
// the truncating variant is cut to 60000.
TEST(Client, DoAllEndsEveryRequestAsDoWould) {
    FakeHttpServer server;
    server.Set("/ok", {.body = "fine"});
    server.Set("/none", {.status = 204});
    server.Set("/odd", {.status = 599});
    server.Set("/drop", {.drop = true});
    server.Set("/moved", {.status = 302, .headers = {{"Location", "/ok"}}});
    server.Set("/big", {.body = std::string(70000, 'x')});
    testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
    testing::RawServer interim(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made\r\nContent-Length: 2\r\n\r\nok");
    testing::RawServer garbage("not http at all\r\n\r\n");
    testing::RawServer chunked(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
    const std::string chunked_url = "http://127.0.0.1:" + std::to_string(chunked.Port()) + "/";
    testing::RawServer until_close("HTTP/1.1 200 OK\r\n\r\nto the end");
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/notify";
    ClientOptions options = Direct();
    options.max_body_bytes = 60000;
    Client client(options);

    std::vector<Request> requests = {
        {.method = "POST", .url = server.Url("/ok"), .body = "{}"},
        {.url = server.Url("/none")},
        {.url = server.Url("/odd")},
        {.method = "POST", .url = server.Url("/drop")},
        {.method = "POST", .url = closed},
        {.method = "POST", .url = server.Url("/moved"), .body = "x"},
        {.url = chunked_url},
        {.url = server.Url("/big")},
        {.url = server.Url("/big"), .truncate_at_limit = true},
        {.url = "http://127.0.0.1:" + std::to_string(cut.Port()) + "/"},
        {.url = "http://127.0.0.1:" + std::to_string(interim.Port()) + "/"},
        {.url = "http://127.0.0.1:" + std::to_string(garbage.Port()) + "/"},
        {.url = "http://127.0.0.1:" + std::to_string(until_close.Port()) + "/"},
        {.url = "http://localhost:" + std::to_string(server.Port()) + "/ok"},
        {.url = "ftp://127.0.0.1/x"},
        {.url = "no scheme"},
        {.url = server.Url("/ok"), .headers = {{"X-Split", "a\r\nInjected: yes"}}},
    };
    std::vector<std::string> one_by_one;
    one_by_one.reserve(requests.size());
    for (const Request& request : requests) one_by_one.push_back(Outcome(client.Do(request)));
    EXPECT_EQ(AllAtOnce(client, requests), one_by_one);
    EXPECT_EQ(one_by_one[0], "200 OK [fine] " + server.Url("/ok"));
    EXPECT_EQ(one_by_one[4], "error: Post \"" + closed + "\": dial tcp 127.0.0.1:" +
                                 closed.substr(17, closed.find('/', 17) - 17) +
                                 ": connect: connection refused");
    // The 302 is followed to /ok, which answers, and the outcome names /ok as the final URL.
    EXPECT_EQ(one_by_one[5], "200 OK [fine] " + server.Url("/ok"));

    // The callbacks see what they see with Do.
    std::string streamed;
    // on_body receives the decoded chunks "abcd" and "efg", so the outcome's body is empty while
    // streamed holds both.
    Request streaming{.url = chunked_url};
    streaming.on_head = [](const Response& head) -> util::Status {
        if (head.status != 200) return util::Error("unexpected");
        return util::Ok();
    };
    streaming.on_body = [&](std::string_view piece) {
        streamed += piece;
        return util::Ok();
    };
    Request refused{.url = server.Url("/ok")};
    // An error from on_head ends that request with the callback's own message.
    refused.on_head = [](const Response&) -> util::Status { return util::Error("not wanted"); };
    EXPECT_EQ(AllAtOnce(client, {streaming, refused}),
              (std::vector<std::string>{"200 OK [] " + chunked_url, "error: not wanted"}));
    EXPECT_EQ(streamed, "abcdefg");
}

// Each request gets its own 300ms deadline, so the /ok between the two slow ones still succeeds,
// and all end within 3s.
TEST(Client, DoAllBoundsEachRequestAndStopsOnCancellation) {
    FakeHttpServer server;
    server.Set("/slow", {.delay = 10s});
    server.Set("/ok", {.body = "fine"});
    {
        Client client(Direct(300ms));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(AllAtOnce(client, {{.url = server.Url("/slow")},
                                     {.url = server.Url("/ok")},
                                     {.url = server.Url("/slow")}}),
                  (std::vector<std::string>{
                      "error: Get \"" + server.Url("/slow") +
                          "\": context deadline exceeded (Client.Timeout exceeded while "
                          "awaiting headers)",
                      "200 OK [fine] " + server.Url("/ok"),
                      "error: Get \"" + server.Url("/slow") +
                          "\": context deadline exceeded (Client.Timeout exceeded while "
                          "awaiting headers)"}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }

    Client client(Direct(30s));
    util::Context context;
    std::thread canceller([&] {
        // The first batch already brought 3 requests, so 5 means both slow requests of this batch
        // have reached the server before the cancellation.
        server.WaitForRequests(5);
        context.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string canceled = "\": context canceled";
    EXPECT_EQ(
        AllAtOnce(client, {{.url = server.Url("/slow")}, {.url = server.Url("/slow")}}, &context),
        (std::vector<std::string>{"error: Get \"" + server.Url("/slow") + canceled,
                                  "error: Get \"" + server.Url("/slow") + canceled}));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // An already cancelled context sends nothing.
    EXPECT_EQ(AllAtOnce(client, {{.url = server.Url("/ok")}}, &context),
              (std::vector<std::string>{"error: Get \"" + server.Url("/ok") + canceled}));
    // The count of 5 shows the batch with the already-cancelled context sent nothing.
    EXPECT_EQ(server.Requests().size(), 5u);
}

// Peers that never stop sending, beside ten that answer: each flooder ends at a bound of its
// own (the deadline, the cap on interim answers, the cap on a chunk's size line or on the
// trailer), and the others are served meanwhile.
TEST(Client, APeerThatNeverStopsSendingHoldsNoRequestPastItsBoundsNorOthersBack) {
    // Each Flooder sends its prefix once and then repeats its second string without end. The five
    // peers flood the chunked body, interim answers, a chunk-size line, the trailer and the header
    // fields.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    testing::Flooder body(chunked, "1\r\nx\r\n");
    testing::Flooder interim("", "HTTP/1.1 100 Continue\r\n\r\n");
    testing::Flooder extension(chunked + "1;", "e");
    testing::Flooder trailer(chunked + "1\r\nx\r\n0\r\n", "X-T: y\r\n");
    testing::Flooder fields("HTTP/1.1 200 OK\r\n", "X-H: y\r\n");
    FakeHttpServer good;
    good.Set("/ok", {.body = "fine"});
    ClientOptions options = Direct(1s);
    // With no body cap, only the deadline can end the body flooder.
    options.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    const Client client(options);

    const std::string prefix = "error: Get \"";
    std::vector<Request> requests;
    std::vector<std::string> expected;
    for (const auto& [peer, cause] : std::vector<std::pair<testing::Flooder*, std::string>>{
             {&body,
              "context deadline exceeded (Client.Timeout or context cancellation while reading "
              "body)"},
             {&interim, "net/http: too many 1xx informational responses"},
             {&extension, "malformed HTTP response: header limit exceeded"},
             {&trailer, "malformed HTTP response: header limit exceeded"},
             {&fields, "malformed HTTP response: header limit exceeded"}}) {
        requests.push_back({.url = peer->Url()});
        expected.push_back(prefix + peer->Url() + "\": " + cause);
    }
    for (int i = 0; i < 10; ++i) {
        requests.push_back({.url = good.Url("/ok")});
        expected.push_back("200 OK [fine] " + good.Url("/ok"));
    }
    const std::vector<testing::Flooder*> flooders = {&body, &interim, &extension, &trailer,
                                                     &fields};
    // Run aside, so that a client that never returns fails the test instead of hanging it.
    const auto run = [&](const std::vector<Request>& batch, const util::Context* context) {
        auto outcome =
            std::async(std::launch::async, [&] { return AllAtOnce(client, batch, context); });
        const bool ended = outcome.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the client is still reading";
        if (!ended) {
            // Stopping the flooders lets the stuck call end, so get() returns instead of blocking
            // the test.
            for (auto* flooder : flooders) flooder->Stop();
        }
        return outcome.get();
    };
    EXPECT_EQ(run(requests, nullptr), expected);

    // A cancellation is seen as soon as the deadline would be.
    util::Context context;
    Request watched{.url = body.Url()};
    // The context is cancelled as soon as the head arrives, so the endless body must end with
    // "context canceled".
    watched.on_head = [&](const Response&) {
        context.Cancel();
        return util::Ok();
    };
    EXPECT_EQ(run({watched}, &context),
              std::vector<std::string>{prefix + body.Url() + "\": context canceled"});
}

TEST(Client, GoesThroughAnHttpProxyUnlessTold) {
    testing::FakeProxy proxy;
    FakeHttpServer server;
    server.Set("/x", {.body = "direct"});
    ClientOptions options = Direct();
    // A host name that is not loopback by name, so the proxy applies; the fake proxy answers.
    options.proxy = EnvironmentProxy({{"http_proxy", proxy.Url()}});
    Client client(options);
    auto via = client.Do({.url = "http://phone.example:19721/notify?x=1"});
    ASSERT_TRUE(via) << via.error().Message();
    EXPECT_EQ(via->body, "via proxy");
    // A request through a plain-HTTP proxy carries the absolute URL as its target, followed by the
    // Host header.
    EXPECT_TRUE(proxy.Heads().at(0).starts_with(
        "GET http://phone.example:19721/notify?x=1 HTTP/1.1\r\nHost: phone.example:19721\r\n"))
        << proxy.Heads().at(0);

    // The per-request override goes direct.
    auto direct = client.Do({.url = server.Url("/x"), .proxy = NoProxy()});
    ASSERT_TRUE(direct) << direct.error().Message();
    EXPECT_EQ(direct->body, "direct");
    // The proxy still saw only the first request.
    EXPECT_EQ(proxy.Heads().size(), 1u);
}

// SetUp points the SSL_CERT_FILE and SSL_CERT_DIR variables at the generated certificate, so the
// client trusts it. TearDown removes them so later tests see the system defaults.
class ClientTls : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!certificate_.ok) GTEST_SKIP() << "openssl could not make a test certificate";
        setenv("SSL_CERT_FILE", certificate_.cert.c_str(), 1);
        setenv("SSL_CERT_DIR", certificate_.dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    testing::TestCertificate certificate_;
};

TEST_F(ClientTls, TunnelsThroughAProxyToAVerifiedServer) {
    testing::TlsServer tls(certificate_, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
    testing::FakeProxy proxy;
    ClientOptions options = Direct();
    // Sends every target to the fake proxy, so even a localhost URL goes through it.
    options.proxy = [&](const Url&) -> util::Result<std::optional<Url>> {
        return std::optional<Url>(ParseUrl(proxy.Url()).value());
    };
    Client client(options);
    const std::string url = "https://localhost:" + std::to_string(tls.Port()) + "/api";
    auto response = client.Do({.url = url});
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(response->body, "secure");
    // For https the proxy only sees a CONNECT to host:port, while the request itself, in origin
    // form, reaches the TLS server through the tunnel.
    EXPECT_TRUE(proxy.Heads().at(0).starts_with("CONNECT localhost:" + std::to_string(tls.Port()) +
                                                " HTTP/1.1\r\n"));
    EXPECT_TRUE(tls.Requests().at(0).starts_with("GET /api HTTP/1.1\r\nHost: localhost:"));
}

TEST_F(ClientTls, RefusesAHostNameMismatch) {
    testing::TlsServer tls(certificate_, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Client client(Direct());
    const std::string url = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/";
    EXPECT_EQ(
        client.Do({.url = url}).error().Message(),
        "Get \"" + url +
            "\": tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.1");
    EXPECT_TRUE(tls.Requests().empty());
}

TEST_F(ClientTls, RefusesAnUntrustedCertificate) {
    testing::TlsServer tls(certificate_, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // Paths with no certificates leave no trusted root; TearDown still clears them afterwards.
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    Client client(Direct());
    const std::string url = "https://localhost:" + std::to_string(tls.Port()) + "/";
    EXPECT_EQ(
        client.Do({.url = url}).error().Message(),
        "Get \"" + url +
            "\": tls: failed to verify certificate: x509: certificate signed by unknown authority");
}

// A body that runs until the connection ends is accepted with or without close_notify, and so is a
// complete Content-Length body. A short body or head gives "unexpected EOF". An empty reply gives
// plain "EOF" only when close_notify was sent.
TEST_F(ClientTls, TheEndOfTheSessionReadsAsOverPlainHttp) {
    const struct {
        std::string reply;
        bool close_notify;
        std::string body_or_error;
    } cases[] = {
        // A body that lasts until the connection ends, with or without a close_notify.
        {"HTTP/1.1 200 OK\r\n\r\nsecure", true, "secure"},
        {"HTTP/1.1 200 OK\r\n\r\nsecure", false, "secure"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure", false, "secure"},
        // Cut short.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsec", true, "unexpected EOF"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsec", false, "unexpected EOF"},
        {"HTTP/1.1 200 OK\r\nContent-", false, "unexpected EOF"},
        {"", true, "EOF"},
        {"", false, "unexpected EOF"},
    };
    for (const auto& c : cases) {
        testing::TlsServer tls(certificate_, c.reply, c.close_notify);
        const std::string url = "https://localhost:" + std::to_string(tls.Port()) + "/";
        auto response = Client(Direct()).Do({.url = url});
        // A success is compared by body and a failure by its full message.
        EXPECT_EQ(response ? response->body : response.error().Message(),
                  response ? c.body_or_error : "Get \"" + url + "\": " + c.body_or_error)
            << c.reply << " " << c.close_notify;
    }
}

TEST_F(ClientTls, AHandshakeThatFailsOrStallsEndsTheRequest) {
    // Peers that take the hello (so that closing ends the stream rather than resets it) and
    // close without an answer, or answer in plain HTTP.
    const struct {
        std::string answer;
        std::string cause;
    } cases[] = {
        {"", "tls: stream truncated"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "tls: wrong version number"},
    };
    for (const auto& c : cases) {
        testing::AcceptLoop peer([&](int client) {
            // Reading up to 16 KiB takes the client's hello before the peer answers or closes.
            char hello[16 * 1024];
            [[maybe_unused]] const ssize_t n = recv(client, hello, sizeof hello, 0);
            testing::SendAll(client, c.answer);
            close(client);
        });
        const std::string url = "https://localhost:" + std::to_string(peer.Port()) + "/";
        EXPECT_EQ(Client(Direct()).Do({.url = url}).error().Message(),
                  "Get \"" + url + "\": " + c.cause);
    }

    // A peer that never answers the hello: the deadline ends the handshake, and so does a
    // cancellation once the peer holds the connection.
    std::promise<int> accepted;
    std::vector<int> held;
    testing::AcceptLoop silent([&](int client) {
        held.push_back(client);
        // The first connection comes from the deadline request and the second from the cancelled
        // one, so the promise is kept once the peer holds that second connection.
        if (held.size() == 2) accepted.set_value(client);
    });
    const std::string url = "https://localhost:" + std::to_string(silent.Port()) + "/";
    EXPECT_EQ(Client(Direct(200ms)).Do({.url = url}).error().Message(),
              "Get \"" + url +
                  "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    util::Context context;
    std::thread canceller([&] {
        accepted.get_future().wait();
        context.Cancel();
    });
    EXPECT_EQ(Client(Direct(30s)).Do({.url = url}, &context).error().Message(),
              "Get \"" + url + "\": context canceled");
    canceller.join();
    // The held sockets are closed only now, so both handshakes stall until their own bound ends
    // them.
    for (const int fd : held) close(fd);
}

// The stalled handshake runs beside a TLS and a plain request. Its failure is reported last, after
// both others have succeeded.
TEST_F(ClientTls, AStalledHandshakeHoldsUpNoOtherRequest) {
    testing::TlsServer tls(certificate_, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
    std::vector<int> held;
    testing::AcceptLoop silent([&](int client) { held.push_back(client); });
    FakeHttpServer plain;
    plain.Set("/ok", {.body = "plain"});
    const std::string stalled = "https://localhost:" + std::to_string(silent.Port()) + "/";
    const std::string secure = "https://localhost:" + std::to_string(tls.Port()) + "/";
    std::vector<std::string> order;
    std::vector<Request> requests = {{.url = stalled}, {.url = secure}, {.url = plain.Url("/ok")}};
    Client(Direct(1s)).DoAll(requests, nullptr, [&](std::size_t i, util::Result<Response> result) {
        order.push_back(result ? result->body : result.error().Message());
        EXPECT_EQ(result.Ok(), i != 0);
    });
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], "Get \"" + stalled +
                            "\": context deadline exceeded (Client.Timeout exceeded while "
                            "awaiting headers)");
    for (const int fd : held) close(fd);
}

// The proxy comes from HTTPS_PROXY and refuses a CONNECT to example.invalid, and its status phrase
// becomes the error's cause.
TEST_F(ClientTls, RefusesAFailingConnect) {
    testing::FakeProxy proxy;  // refuses CONNECT to anything but 127.0.0.1 and localhost
    ClientOptions options = Direct();
    options.proxy = EnvironmentProxy({{"HTTPS_PROXY", proxy.Url()}});
    Client client(options);
    EXPECT_EQ(client.Do({.url = "https://example.invalid/"}).error().Message(),
              "Get \"https://example.invalid/\": Forbidden");
}

}  // namespace
}  // namespace net
