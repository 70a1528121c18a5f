#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "sshkey/endpoint.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 32 lower-case hex digits, the form GenerateToken yields; the hostile cases derive near misses
// from it (last digit changed, cut to 31, lengthened, upper-cased).
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// Base64 key data that the validator accepts; malformed keys are built around it.
constexpr std::string_view kData =
    "AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
// The exact line expected in authorized_keys, followed by a line feed, once a push succeeds.
const std::string kKey = "ssh-ed25519 " + std::string(kData) + " phone";

using net::testing::Connect;
using net::testing::SendAll;

// Everything the server sends until it closes (or 5 s of silence).
std::string ReadUntilClose(int fd) {
    return net::testing::ReadUntilClose(fd, 5000);
}

// The Date header's value varies; everything else is compared byte for byte.
std::string WithoutDate(const std::string& reply) {
    // Static, so the pattern is compiled once; it takes in the CRLFs on both sides so that only
    // the Date header line can match, never text in a body.
    static const std::regex kDate(
        "\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
        "\\d{2}:\\d{2}:\\d{2} GMT\r\n");
    // The CRLFs are put back, so expected replies write "Date: *" at the same place in the header
    // block.
    return std::regex_replace(reply, kDate, "\r\nDate: *\r\n");
}

// Sends one request and half-closes, as a client that sends nothing more does.
std::string Exchange(const std::string& ip, int port, std::string_view request) {
    const int fd = Connect(ip, port);
    // A failed connect becomes a marker no server reply can equal, so tests can assert that
    // nothing listens any more.
    if (fd < 0) return "<refused>";
    SendAll(fd, request);
    // Half-closing tells the server no more bytes come while the socket can still read the reply;
    // a request cut short of its Content-Length then stalls until the server's time-outs.
    shutdown(fd, SHUT_WR);
    std::string reply = ReadUntilClose(fd);
    close(fd);
    return WithoutDate(reply);
}

// Content-Length is computed from the body, so every request built here is well framed; only the
// path and body vary.
std::string Post(std::string_view body, std::string_view path = "/ssh-key") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 100.64.0.1:1234\r\n" +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

std::string Body(std::string_view public_key, std::string_view token) {
    std::string escaped;
    for (const char c : public_key) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped += c;
    }
    return R"({"public_key":")" + escaped + R"(","token":")" + std::string(token) + "\"}";
}

// Plain-text errors put Content-Type and nosniff before Date, while other replies put Content-Type
// after Content-Length, matching the server's header order byte for byte.
std::string Reply(std::string_view status, std::string_view body, bool plain_error = false) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (plain_error)
        out += "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
    out += "Date: *\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!plain_error) out += "Content-Type: text/plain; charset=utf-8\r\n";
    return out + "\r\n" + std::string(body);
}

std::string JsonError(std::string_view status, std::string_view error_json) {
    // error_json arrives already quoted and escaped; the body ends in a line feed.
    return Reply(status, R"({"error":)" + std::string(error_json) + R"(,"success":false})" + "\n");
}

// The redirect of a GET to `location` (an unclean path's clean form), link page and all.
std::string Moved(std::string_view location) {
    // For "/ssh-key" this page is 43 bytes, the length the literal GET /./ssh-key case spells out.
    const std::string page = fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", location);
    return fmt::format(
        "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Location: {}\r\nDate: *\r\nContent-Length: {}\r\n\r\n{}",
        location, page.size(), page);
}

const std::string kAdded = Reply("200 OK", "{\"message\":\"public key added\",\"success\":true}\n");
// The true flag selects the plain-error header layout; the same applies to the 405 and 404 replies
// below.
const std::string kTooMany = Reply("429 Too Many Requests", "Too many requests\n", true);
const std::string kNotAllowed = Reply("405 Method Not Allowed", "Method not allowed\n", true);
const std::string kNotFound = Reply("404 Not Found", "404 page not found\n", true);
const std::string kBadFormat = JsonError("400 Bad Request", R"("Invalid request format")");
const std::string kBadToken = JsonError("403 Forbidden", R"("Invalid token")");

using support::ReadFile;

class EndpointTest : public ::testing::Test {
  protected:
    // A fixed umask makes the modes of files the server creates independent of the runner;
    // TearDown restores the old one.
    void SetUp() override { old_umask_ = umask(022); }
    void TearDown() override {
        // The server is stopped before the umask is restored.
        server_.reset();
        umask(old_umask_);
    }

    sshkey::KeyReceiveOptions Options() {
        sshkey::KeyReceiveOptions o;
        o.ssh_dir = (sandbox_.Home() / ".ssh").string();
        // The server reads time through this; now_ms_ is atomic because server threads read it
        // while the test thread moves it.
        o.now = [this] { return std::chrono::steady_clock::time_point(now_ms_.load() * 1ms); };
        return o;
    }

    void Start(const sshkey::KeyReceiveOptions& o) {
        // The shared signal_ is what the server posts to on an accepted key; the port is left to
        // the kernel, so tests ask Port().
        auto server = sshkey::StartKeyReceiveServer("127.0.0.1", std::string(kToken), signal_, o);
        ASSERT_TRUE(server.Ok()) << server.error().Message();
        server_ = std::move(*server);
    }
    void Start() { Start(Options()); }

    // Each request of a sequence comes a full rate-limit window after the one before.
    std::string Send(std::string_view request) {
        // Starting at 1,000,000 ms, the nth Send happens at 1,000,000 + 500n ms.
        now_ms_ += 500;
        return Exchange("127.0.0.1", server_->Port(), request);
    }

    fs::path KeysFile() const { return sandbox_.Home() / ".ssh" / "authorized_keys"; }
    // Whether the endpoint signalled a key (taking the signal), without waiting.
    bool KeySignalled() const {
        // A zero wait only polls; a true result consumes the signal, so an immediate second call
        // returns false.
        return signal_->Wait(util::Context(), 0ms) == sshkey::KeySignal::WaitResult::kKey;
    }

    support::Sandbox sandbox_;
    std::atomic<std::int64_t> now_ms_{1'000'000};
    std::shared_ptr<sshkey::KeySignal> signal_ = std::make_shared<sshkey::KeySignal>();
    std::unique_ptr<sshkey::KeyReceiveServer> server_;
    mode_t old_umask_ = 0;
};

TEST_F(EndpointTest, HostileRequestsChangeNothingAndAreAnsweredExactly) {
    const std::string before = "ssh-rsa AAAA laptop";  // no final line feed
    sandbox_.WriteFile(KeysFile(), before, 0600);
    Start();
    // near_miss differs only in the last digit ('f' to 'e'); upper changes only the letters a-f,
    // so each case tests one kind of difference.
    const std::string token(kToken);
    std::string near_miss = token;
    near_miss.back() = 'e';
    std::string upper = token;
    for (auto& c : upper) c = static_cast<char>(toupper(c));
    const std::string data(kData);

    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"GET /ssh-key HTTP/1.1\r\nHost: x\r\n\r\n", kNotAllowed},
        {"PUT /ssh-key HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", kNotAllowed},
        {Post("null"), kBadToken},
        {Post(""), kBadFormat},
        {Post("   "), kBadFormat},
        {Post("{\"token\":"), kBadFormat},
        {Post("[\"" + token + "\"]"), kBadFormat},
        {Post(R"({"public_key":")" + kKey + R"(","token":12})"), kBadFormat},
        {Post(R"({"public_key":["x"],"token":")" + token + "\"}"), kBadFormat},
        {Post(Body(kKey, "")), kBadToken},
        {Post(Body(kKey, near_miss)), kBadToken},
        {Post(Body(kKey, token.substr(0, 31))), kBadToken},
        {Post(Body(kKey, token + "0")), kBadToken},
        {Post(Body(kKey, token + " ")), kBadToken},
        {Post(Body(kKey, upper)), kBadToken},
        {Post(Body("garbage", near_miss)), kBadToken},  // the token is tested first
        {Post(Body("ssh-ed25519", token)),
         JsonError("400 Bad Request", R"("invalid public key format: insufficient fields")")},
        {Post(Body("<script>&x " + data, token)),
         JsonError("400 Bad Request", R"("invalid public key type: \u003cscript\u003e\u0026x")")},
        {Post(Body("ssh-ed25519 AA*A", token)),
         JsonError("400 Bad Request",
                   R"("invalid public key data: illegal base64 data at input byte 2")")},
        // An embedded line feed would add a second, unchecked line to authorized_keys.
        {Post(Body(kKey + "\ncommand=\"sh\" ssh-ed25519 " + data, token)),
         JsonError("400 Bad Request",
                   R"("invalid public key format: control character in key text")")},
        // A no-break space between type and data: a line sshd could not read.
        {Post(Body("ssh-ed25519\xC2\xA0" + data, token)),
         JsonError("400 Bad Request", R"("invalid public key format: insufficient fields")")},
        {Post(Body("command=\"/bin/sh\" " + kKey, token)),
         JsonError("400 Bad Request", R"("invalid public key type: command=\"/bin/sh\"")")},
        {Post(R"({"public_key":"ssh-ed25519 )" + data + R"( \u0001","token":")" + token + "\"}"),
         JsonError("400 Bad Request",
                   R"("invalid public key format: control character in key text")")},
        {Post(Body(kKey, token), "/ssh-key/"), kNotFound},
        {Post(Body(kKey, token), "/"), kNotFound},
        {Post(Body(kKey, token), "/SSH-KEY"), kNotFound},
        {Post(Body(kKey, token), "//ssh-key"),
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /ssh-key\r\nDate: *\r\n"
         "Content-Length: 0\r\n\r\n"},
        {Post(Body(kKey, token), "/x/../ssh-key?a=b"),
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /ssh-key?a=b\r\nDate: *\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"GET /./ssh-key HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Location: /ssh-key\r\nDate: *\r\nContent-Length: 43\r\n\r\n"
         "<a href=\"/ssh-key\">Moved Permanently</a>.\n\n"},
        // Any web page can send the phone's browser, or this computer's, to such paths.
        {"GET //ssh-key%0d%0a%0d%0a<script>alert(1)</script> HTTP/1.1\r\nHost: x\r\n\r\n",
         Moved("/ssh-key%0D%0A%0D%0A%3Cscript%3Ealert(1)%3C/script%3E")},
        {"GET //ssh-key%0d%0aSet-Cookie:%20session=x HTTP/1.1\r\nHost: x\r\n\r\n",
         Moved("/ssh-key%0D%0ASet-Cookie:%20session=x")},
        {"GET /./%5Cevil.example/x HTTP/1.1\r\nHost: x\r\n\r\n", Moved("/%5Cevil.example/x")},
        {"POST /ssh-key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "10000000000000001\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
    };
    // Each case is sent a full window after the previous one, so none is answered with 429 instead
    // of its own reply.
    for (const auto& c : cases) EXPECT_EQ(Send(c.request), c.reply) << c.request;
    // Byte-identical: no key line and no added final line feed.
    EXPECT_EQ(ReadFile(KeysFile()), before);
    EXPECT_FALSE(KeySignalled());

    // The endpoint still takes a good key after all that.
    EXPECT_EQ(Send(Post(Body(kKey, kToken))), kAdded);
    // The missing final line feed of the old content is added before the new line.
    EXPECT_EQ(ReadFile(KeysFile()), before + "\n" + kKey + "\n");
}

TEST_F(EndpointTest, OversizeBodiesAreRefusedBeforeTheHandler) {
    Start();
    const std::string too_large =
        Reply("413 Request Entity Too Large", "Request Entity Too Large\n", true);
    // The 413 headers with Connection: close inserted before the blank line, the form sent when
    // the body is refused.
    const std::string with_close = too_large.substr(0, too_large.find("\r\n\r\n")) +
                                   "\r\nConnection: close\r\n\r\n" + "Request Entity Too Large\n";
    const std::string padding(64 * 1024, ' ');
    // A valid JSON body padded with trailing spaces to exactly 64 KiB; spaces after the JSON value
    // are ignored when the body is decoded.
    const std::string at_limit = Body(kKey, kToken) + padding.substr(Body(kKey, kToken).size());
    ASSERT_EQ(at_limit.size(), 64u * 1024);

    // Unlike Send this does not move the clock, so all three requests fall at the same instant.
    const auto exchange = [&](std::string_view request) {
        return Exchange("127.0.0.1", server_->Port(), request);
    };
    // One byte over the limit, 65537 bytes, is refused with 413.
    EXPECT_EQ(exchange(Post(at_limit + " ")), with_close);
    // The chunk size is written in hex: 65537 bytes gives "10001".
    EXPECT_EQ(exchange("POST /ssh-key HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       fmt::format("{:x}\r\n", at_limit.size() + 1) + at_limit + " \r\n0\r\n\r\n"),
              with_close);
    // Neither refused request created the file.
    EXPECT_FALSE(fs::exists(KeysFile()));
    // A refused body does not move the rate-limit window: the next request, at the same
    // moment, is handled. A body of exactly the limit is taken.
    EXPECT_EQ(exchange(Post(at_limit)), kAdded);
    EXPECT_EQ(ReadFile(KeysFile()), kKey + "\n");
}

TEST_F(EndpointTest, RateLimitWindow) {
    Start();
    // Sets the clock absolutely, in milliseconds after the fixture's start value.
    const auto at = [&](std::int64_t ms, std::string_view request) {
        now_ms_ = 1'000'000 + ms;
        return Exchange("127.0.0.1", server_->Port(), request);
    };
    const std::string get = "GET /ssh-key HTTP/1.1\r\nHost: x\r\n\r\n";
    // Even a request refused with 405 opens a rate-limit window.
    EXPECT_EQ(at(0, get), kNotAllowed);
    // 499 ms is inside the 500 ms window, so even a valid key gets 429.
    EXPECT_EQ(at(499, Post(Body(kKey, kToken))), kTooMany);  // whatever it carries
    // At exactly 500 ms the request is handled; "{}" carries no token and gets 403.
    EXPECT_EQ(at(500, Post("{}")), kBadToken);
    // 100 ms into the window opened at 500; since a 429 does not restart it, the request at 1000
    // gets through.
    EXPECT_EQ(at(600, get), kTooMany);  // does not push the window on
    EXPECT_EQ(at(1000, get), kNotAllowed);
    // The GET at 1000 opened a new window, so HEAD is refused; the 18-byte length of "Too many
    // requests\n" is announced but no body is sent.
    EXPECT_EQ(at(1000, "HEAD /ssh-key HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\nDate: *\r\nContent-Length: 18\r\n\r\n");
    EXPECT_FALSE(fs::exists(KeysFile()));
    // 1500 ms is one full window after 1000.
    EXPECT_EQ(at(1500, Post(Body(kKey, kToken))), kAdded);
}

TEST_F(EndpointTest, SlowClientsAreCutOffAndOthersStillServed) {
    auto o = Options();
    // Short time-outs keep the test fast: the head stalls past 300 ms, the body past 600 ms.
    o.header_timeout = 300ms;
    o.read_timeout = 600ms;
    Start(o);
    // One stalls inside its head, one inside its body.
    const int head = Connect("127.0.0.1", server_->Port());
    SendAll(head, "POST /ssh-key HTTP/1.1\r\nHost: x\r\n");
    const int body = Connect("127.0.0.1", server_->Port());
    const std::string request = Post(Body(kKey, kToken));
    // The last 10 bytes of the body are withheld, so the body stays short of its Content-Length.
    SendAll(body, request.substr(0, request.size() - 10));

    // A third client is answered while the other two stall.
    EXPECT_EQ(Send("GET /ssh-key HTTP/1.1\r\nHost: x\r\n\r\n"), kNotAllowed);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadUntilClose(head), "");  // closed without an answer
    EXPECT_EQ(ReadUntilClose(body), "");
    // Both stalled connections are dropped well within 3 s of this point.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    close(head);
    close(body);
    EXPECT_FALSE(fs::exists(KeysFile()));
    // The truncated push wrote nothing; a complete one is still accepted afterwards.
    EXPECT_EQ(Send(Post(Body(kKey, kToken))), kAdded);
}

TEST_F(EndpointTest, AFloodOfSilentConnectionsDoesNotLockThePhoneOut) {
    // 80 connections each stop mid-headers and stay open for the rest of the test.
    Start();  // the product's time-outs: the flood outlasts the test
    std::vector<int> silent;
    for (int i = 0; i < 80; ++i) {
        const int fd = Connect("127.0.0.1", server_->Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, "POST /ssh-key HTTP/1.1\r\n");
        silent.push_back(fd);
    }
    EXPECT_EQ(Send(Post(Body(kKey, kToken))), kAdded);
    EXPECT_EQ(ReadFile(KeysFile()), kKey + "\n");
    for (const int fd : silent) close(fd);
}

// The shutdown after a key lets a connection that is still sending its request finish;
// one that outlasts the allowance is logged, unless the caller closed the endpoint.
TEST_F(EndpointTest, ShutdownThatRunsOutIsLogged) {
    for (const bool caller_closes : {false, true}) {
        auto o = Options();
        // With a 200 ms grace the stalled connection outlasts the shutdown; with 30 s the caller's
        // Close ends it first, and nothing is logged.
        o.shutdown_grace = caller_closes ? 30s : 200ms;
        Start(o);
        const int slow = Connect("127.0.0.1", server_->Port());
        // Stops mid-headers, so the shutdown after the key has a connection to wait for.
        SendAll(slow, "POST /ssh-key HTTP/1.1\r\n");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Send(Post(Body(kKey, kToken))), kAdded);
        // The accepted key posts the signal, after which the endpoint shuts itself down.
        EXPECT_EQ(signal_->Wait(util::Context(), 5s), sshkey::KeySignal::WaitResult::kKey);
        if (caller_closes) server_->Close();
        EXPECT_EQ(ReadUntilClose(slow), "");
        close(slow);
        // Stderr is read only after the server is destroyed, so a log written during shutdown is
        // captured.
        server_.reset();
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (caller_closes) {
            EXPECT_EQ(log, "");
        } else {
            // A date and time prefix, then the shutdown error message.
            EXPECT_TRUE(
                std::regex_match(log, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "
                                                 "Key receive server shutdown error: "
                                                 "context deadline exceeded\n")))
                << log;
        }
    }
}

TEST_F(EndpointTest, AcceptedKeyEndsTheEndpointAndSignalsOnce) {
    Start();
    // A connection that waits for its request: the shutdown closes it, once the listener is.
    const int idle = Connect("127.0.0.1", server_->Port());
    ASSERT_GE(idle, 0);
    // Member names match without regard to case; what follows the first value is ignored.
    const std::string body =
        R"({"Public_Key":")" + kKey + R"(","TOKEN":")" + std::string(kToken) + R"("} trailing {)";
    EXPECT_EQ(Send(Post(body)), kAdded);
    EXPECT_EQ(ReadFile(KeysFile()), kKey + "\n");
    const util::Context context;
    EXPECT_EQ(signal_->Wait(context, 5s), sshkey::KeySignal::WaitResult::kKey);

    // The shutdown ends the waiting connection after the listener: nothing reaches the
    // endpoint any more.
    EXPECT_EQ(ReadUntilClose(idle), "");
    close(idle);
    // The listener is closed now, so the connect fails.
    EXPECT_EQ(Send(Post(Body(kKey, kToken))), "<refused>");
    EXPECT_FALSE(KeySignalled());
    // Close after the endpoint has ended itself, and a second Close, must both return.
    server_->Close();
    server_->Close();
}

// The phone drops the connection before the reply: the key is in authorized_keys all the
// same, so `pair` is told and the endpoint ends.
TEST_F(EndpointTest, AKeyWhoseReplyCannotBeWrittenStillSignals) {
    Start();
    const int fd = Connect("127.0.0.1", server_->Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, Post(Body(kKey, kToken)));
    // The connection is torn down before the reply can be read or written.
    net::testing::Reset(fd);
    EXPECT_EQ(signal_->Wait(util::Context(), 5s), sshkey::KeySignal::WaitResult::kKey);
    EXPECT_EQ(ReadFile(KeysFile()), kKey + "\n");
    // The signal may come just before the shutdown has closed the listener: a push in that
    // moment is cut off unanswered, and then none gets through at all.
    std::string answer = Send(Post(Body(kKey, kToken)));
    // Up to 100 tries, 50 ms apart, for the listener to close; any attempt that still connects
    // must get no reply.
    for (int tries = 0; answer != "<refused>" && tries < 100; ++tries) {
        EXPECT_EQ(answer, "");
        std::this_thread::sleep_for(50ms);
        answer = Send(Post(Body(kKey, kToken)));
    }
    EXPECT_EQ(answer, "<refused>");
    // The later pushes added no second line.
    EXPECT_EQ(ReadFile(KeysFile()), kKey + "\n");
}

// `pair` stops waiting (Ctrl-C) while a push waits for authorized_keys' lock: closing the
// endpoint ends that wait, and the key is not added when the lock comes free.
TEST_F(EndpointTest, ClosingEndsAPushThatWaitsForTheLock) {
    // The file must exist for the lock holder to lock it.
    sandbox_.WriteFile(KeysFile(), "", 0600);
    {
        // The lock is held for this whole block and is released only after the endpoint is closed.
        support::LockHolder holder(KeysFile().string());
        Start();
        const int fd = Connect("127.0.0.1", server_->Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, Post(Body(kKey, kToken)));
        std::this_thread::sleep_for(100ms);  // the push reaches the lock (or not: same outcome)
        // Close comes while the push waits on the lock; the lock is released only when the block
        // ends, and the file stays empty.
        server_->Close();
        close(fd);
    }
    EXPECT_EQ(ReadFile(KeysFile()), "");
    EXPECT_FALSE(KeySignalled());
}

TEST_F(EndpointTest, KeyAlreadyPresentStillSucceeds) {
    // A restricted copy counts as present, so nothing is written and the file keeps its content
    // and mode.
    sandbox_.WriteFile(KeysFile(), "restrict " + kKey + "\n", 0640);
    Start();
    EXPECT_EQ(Send(Post(Body(kKey, kToken))), kAdded);
    EXPECT_EQ(ReadFile(KeysFile()), "restrict " + kKey + "\n");
    EXPECT_EQ(signal_->Wait(util::Context(), 5s), sshkey::KeySignal::WaitResult::kKey);
}

TEST_F(EndpointTest, ListensOnlyOnTheGivenIpv4Literal) {
    // Wildcard, IPv6, host names, the short form 127.1 and the empty string are all refused before
    // binding; the message keeps port 0.
    for (const std::string ip : {"0.0.0.0", "::1", "localhost", "127.1", ""}) {
        auto server = sshkey::StartKeyReceiveServer(ip, std::string(kToken), signal_, Options());
        ASSERT_FALSE(server.Ok()) << ip;
        EXPECT_EQ(server.error().Message(), "failed to listen: listen tcp " + ip +
                                                ":0: not an IPv4 address of this computer");
    }
    auto taken =
        sshkey::StartKeyReceiveServer("192.0.2.1", std::string(kToken), signal_, Options());
    ASSERT_FALSE(taken.Ok());
    EXPECT_EQ(taken.error().Message(),
              "failed to listen: listen tcp 192.0.2.1:0: bind: cannot assign requested address");
}

TEST_F(EndpointTest, ServesOnATailscaleAddress) {
    const auto home = sandbox_.Home();
    const auto ssh_dir = (home / ".ssh").string();
    VOPSEL_RUN_IN_NETNS(std::vector<std::string>{"100.64.0.1"}, [ssh_dir] {
        auto signal = std::make_shared<sshkey::KeySignal>();
        sshkey::KeyReceiveOptions o;
        o.ssh_dir = ssh_dir;
        auto server = sshkey::StartKeyReceiveServer("100.64.0.1", std::string(kToken), signal, o);
        ASSERT_TRUE(server.Ok()) << server.error().Message();
        const int port = (*server)->Port();
        // Bound to that one address: nothing answers on loopback.
        EXPECT_EQ(Exchange("127.0.0.1", port, "GET /ssh-key HTTP/1.1\r\n\r\n"), "<refused>");
        EXPECT_EQ(Exchange("100.64.0.1", port, Post(Body(kKey, kToken))), kAdded);
        EXPECT_EQ(signal->Wait(util::Context(), 5s), sshkey::KeySignal::WaitResult::kKey);
        EXPECT_EQ(ReadFile(fs::path(ssh_dir) / "authorized_keys"), kKey + "\n");
    });
}

TEST(KeySignal, HoldsOneSignalUntilTaken) {
    sshkey::KeySignal signal;
    const util::Context context;
    EXPECT_EQ(signal.Wait(context, 10ms), sshkey::KeySignal::WaitResult::kTimedOut);
    // The slot holds one signal: a second Post while it is full returns false and is dropped.
    EXPECT_TRUE(signal.Post());
    EXPECT_FALSE(signal.Post());  // slot full: dropped
    EXPECT_EQ(signal.Wait(context, 0ms), sshkey::KeySignal::WaitResult::kKey);
    // The first Wait consumed the signal, so nothing is left.
    EXPECT_EQ(signal.Wait(context, 0ms), sshkey::KeySignal::WaitResult::kTimedOut);

    // Posts from another thread while Wait blocks for up to 10 s.
    std::thread poster([&] { signal.Post(); });
    EXPECT_EQ(signal.Wait(context, 10s), sshkey::KeySignal::WaitResult::kKey);
    poster.join();

    const util::Context cancelled;
    // Cancelling from another thread ends the wait with kCancelled, not with a time-out.
    std::thread canceller([&] { cancelled.Cancel(); });
    EXPECT_EQ(signal.Wait(cancelled, 10s), sshkey::KeySignal::WaitResult::kCancelled);
    canceller.join();
    // A key that is already there wins over the cancellation.
    signal.Post();
    // The context is still cancelled, yet a signal already in the slot is returned as kKey.
    EXPECT_EQ(signal.Wait(cancelled, 10s), sshkey::KeySignal::WaitResult::kKey);
}

TEST(Token, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        auto token = sshkey::GenerateToken();
        ASSERT_TRUE(token.Ok());
        EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{32}"))) << *token;
        seen.insert(*token);
    }
    // All 16 tokens are distinct.
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
