/*
 * Tests LoginCallback and PerformLogin. LoginCallback checks the Host of a callback, reads token
 * and email from the query, stores them in a record and saves the config. PerformLogin has its
 * browser opener, interrupt hook, timeout and clock replaced through a LoginEnvironment. Every
 * test runs in a sandbox whose home receives the config file.
 */
#include "account/login.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/directory.hpp"
#include "config/rfc3339.hpp"
#include "net/client.hpp"
#include "net/test_peers.hpp"
#include "support/account.hpp"
#include "support/sandbox.hpp"
#include "support/stalled_peers.hpp"
#include "termcolor/termcolor.hpp"

namespace {

class LoginCallbackTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    // Members are built in declaration order, so the sandbox exists before its environment is
    // applied and before home_ reads its path; env_ keeps that environment for the whole test.
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();
    // Passed to each callback by reference, so the tests read the stored credentials straight from
    // it.
    config::Config record_ = config::DefaultConfig();

    // Runs after the members are built, so the C library picks up the TZ that env_ put in place.
    void SetUp() override { tzset(); }  // the sandbox's TZ=UTC

    // The fixed clock, whose value the success test expects back as login_at.
    static std::time_t FixedNow() { return 1'700'000'000; }
};

TEST_F(LoginCallbackTest, StoresAndSavesTheCredentials) {
    account::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(4321);
    // The extra key x is ignored, and %40 in the email decodes to "@".
    auto reply = callback.Handle("127.0.0.1:4321", "token=a.b.c&email=me%40example.com&x=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login Successful</title>"
              "</head><body style=\"display:flex;align-items:center;justify-content:center;"
              "height:100vh;margin:0;font-family:sans-serif;background:#1a1a2e;color:#eee\"><div "
              "style=\"text-align:center\"><h1>Login Successful</h1><p>You can close this tab and "
              "return to the terminal.</p></div></body></html>");
    // A result is present only once the attempt has ended; on success it holds the email.
    ASSERT_TRUE(reply.result.has_value());
    ASSERT_TRUE(reply.result->Ok());
    EXPECT_EQ(reply.result->value(), "me@example.com");

    EXPECT_EQ(record_.auth.token, "a.b.c");
    EXPECT_EQ(record_.auth.login_at, "2023-11-14T22:13:20Z");
    // Reloading from disk shows that the file was written with the email and the defaults, such as
    // SSH port 22.
    auto saved = config::Load(util::StderrWriter());
    ASSERT_TRUE(saved.Ok());
    EXPECT_EQ(saved->auth.email, "me@example.com");
    EXPECT_EQ(saved->pc_info.ssh_port, 22);
    // The saved file must be readable by its owner alone (mode 0600).
    struct stat st {};
    ASSERT_EQ(::stat(config::GetConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginCallbackTest, FirstValueOfARepeatedKeyAndFormDecoding) {
    account::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    // The first of two token values wins, "+" decodes to a space and %2B to a plus, and the
    // malformed %zz in an unrelated key does not fail the request.
    auto reply = callback.Handle("127.0.0.1:1", "token=t1&token=t2&email=a+b%2Bc@x&bad=%zz");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(record_.auth.token, "t1");
    EXPECT_EQ(record_.auth.email, "a b+c@x");
}

TEST_F(LoginCallbackTest, MissingTokenOrEmailEndsTheSignInWithAnError) {
    // Each query lacks a token or an email, has an empty token, or is empty altogether.
    for (const char* query : {"token=only", "email=a@b", "token=&email=a@b", ""}) {
        account::LoginCallback callback(record_, FixedNow);
        callback.ListenOn(1);
        auto reply = callback.Handle("127.0.0.1:1", query);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, "Missing token or email\n");
        ASSERT_TRUE(reply.result && !reply.result->Ok());
        EXPECT_EQ(reply.result->error().Message(), "callback missing token or email");
    }
    // A failed callback writes no config file.
    EXPECT_FALSE(config::Exists());
}

// A later callback gets 409 with no result and leaves the saved credentials alone.
TEST_F(LoginCallbackTest, OnlyTheFirstCallbackCounts) {
    account::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    ASSERT_EQ(callback.Handle("127.0.0.1:1", "token=first&email=first@x").status, 200);
    auto later = callback.Handle("127.0.0.1:1", "token=second&email=second@x");
    EXPECT_EQ(later.status, 409);
    EXPECT_FALSE(later.result.has_value());
    EXPECT_EQ(record_.auth.token, "first");
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.email, "first@x");

    // An ended attempt stays ended, also when it ended with an error.
    account::LoginCallback failed(record_, FixedNow);
    failed.ListenOn(1);
    ASSERT_EQ(failed.Handle("127.0.0.1:1", "token=x").status, 400);
    EXPECT_EQ(failed.Handle("127.0.0.1:1", "token=late&email=late@x").status, 409);
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "first");
}

TEST_F(LoginCallbackTest, AnotherHostIsRefusedAndDoesNotEndTheSignIn) {
    account::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(8080);
    // Only an exact match counts: the loopback name, a wrong port, a missing port, another host,
    // an empty Host and text after the port are all refused.
    for (const char* host : {"localhost:8080", "127.0.0.1:8081", "127.0.0.1", "evil.example:8080",
                             "", "127.0.0.1:8080.evil"}) {
        auto reply = callback.Handle(host, "token=t&email=e@x");
        EXPECT_EQ(reply.status, 403) << host;
        EXPECT_FALSE(reply.result.has_value());
    }
    EXPECT_FALSE(config::Exists());
    // The refusals left the attempt open, so the correct Host still signs in.
    EXPECT_EQ(callback.Handle("127.0.0.1:8080", "token=t&email=e@x").status, 200);

    // Without ListenOn there is no port to match, so even an empty Host is refused.
    account::LoginCallback not_listening(record_, FixedNow);
    EXPECT_EQ(not_listening.Handle("", "token=t&email=e@x").status, 403);
}

TEST_F(LoginCallbackTest, SaveFailureIsReportedAndKeepsTheFile) {
    // A plain file where the config directory belongs makes the save fail with 500; the record in
    // memory still keeps the token.
    std::ofstream(home_ + "/.vopsel") << "in the way";
    account::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    auto reply = callback.Handle("127.0.0.1:1", "token=t&email=e@x");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Failed to save config\n");
    ASSERT_TRUE(reply.result && !reply.result->Ok());
    EXPECT_EQ(reply.result->error().Message(),
              "save config: config path " + home_ + "/.vopsel is not a directory");
    EXPECT_EQ(record_.auth.token, "t");
}

TEST_F(LoginCallbackTest, NoClockStampsTheSystemsTime) {
    // An empty clock falls back to the system time; allowing either stamp covers a second that
    // turns during Handle.
    account::LoginCallback callback(record_, {});
    callback.ListenOn(1);
    const std::time_t before = std::time(nullptr);
    const auto reply = callback.Handle("127.0.0.1:1", "token=t&email=e@x");
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(reply.status, 200);
    EXPECT_THAT(record_.auth.login_at,
                ::testing::AnyOf(config::FormatRfc3339(before), config::FormatRfc3339(after)));
}

// The base address and the path are joined as given, so a trailing slash in the base yields "//".
TEST(LoginText, PageAddress) {
    EXPECT_EQ(account::LoginPageUrl("https://vopsel.app", 53123),
              "https://vopsel.app/api/auth/cli?port=53123");
    EXPECT_EQ(account::LoginPageUrl("http://x/", 1), "http://x//api/auth/cli?port=1");
}

}  // namespace

namespace {

// PerformLogin's ways out, with its edges replaced.
class PerformLoginTest : public LoginCallbackTest {
  protected:
    // Hides the base fixture's ScopedEnv member of the same name, which stays alive. By default
    // the opener fails, interrupts do nothing, the wait lasts 50 ms and the clock is fixed.
    account::LoginEnvironment env_ = [] {
        account::LoginEnvironment env;
        env.open_browser = [](const std::string&) {
            return util::Status(util::Error("no opener"));
        };
        env.on_interrupt = [](const std::function<void()>&) {
            return util::SignalCapture::Subscription();
        };
        env.timeout = std::chrono::milliseconds(50);
        env.now = FixedNow;
        return env;
    }();

    // Collects everything PerformLogin prints into out.
    util::Result<std::string> Login(std::string* out) {
        return account::PerformLogin(
            record_, [out](std::string_view text) { out->append(text); }, env_);
    }
};

TEST_F(PerformLoginTest, TimesOutAndShowsTheAddressWhenNoBrowserOpens) {
    // Applied again so that the login page address is built from this base.
    sandbox_.SetEnv("VOPSEL_WEB_URL", "https://web.example");
    const support::ScopedEnv web = sandbox_.Apply();
    std::string out;
    auto result = Login(&out);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.error().Message(), "login timed out after 5 minutes");
    // The callback port is chosen at run time, so it is read back from the printed address.
    std::smatch port;
    ASSERT_TRUE(std::regex_search(out, port, std::regex("port=(\\d+)")));
    const std::string url = "https://web.example/api/auth/cli?port=" + port[1].str();
    // The address is printed once before the opener is tried and again after it fails.
    EXPECT_EQ(out, "Opening browser for login...\n  If browser does not open, visit:\n  " + url +
                       "\n\nCould not open browser automatically. Please visit:\n  " + url +
                       "\n\nWaiting for login (press Ctrl+C to cancel)...\n");
    EXPECT_FALSE(config::Exists());
}

TEST_F(PerformLoginTest, AnInterruptCancels) {
    // A long timeout leaves the interrupt as the only way out.
    env_.timeout = std::chrono::minutes(5);
    env_.on_interrupt = [](const std::function<void()>& handler) {
        handler();  // Ctrl+C as soon as the wait begins
        return util::SignalCapture::Subscription();
    };
    std::string out;
    auto result = Login(&out);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.error().Message(), "login cancelled");
}

TEST_F(PerformLoginTest, TheBrowserCallbackSignsIn) {
    env_.timeout = std::chrono::minutes(5);
    std::thread browser;
    // Takes the port from the login address and makes the browser's callback request on a thread;
    // the thread is joined only after Login returns.
    env_.open_browser = [&browser](const std::string& url) {
        const std::string port = url.substr(url.find("port=") + 5);
        browser = std::thread([port] {
            net::Client client;
            (void)client.Do({.url = "http://127.0.0.1:" + port +
                                    "/callback?token=t.e.n&email=me%40example.com"});
        });
        return util::Ok();
    };
    // Colour is off so the output compares as plain text.
    termcolor::SetNoColor(true);
    std::string out;
    auto result = Login(&out);
    browser.join();
    ASSERT_TRUE(result.Ok()) << result.error().Message();
    EXPECT_EQ(*result, "me@example.com");
    EXPECT_THAT(out, ::testing::EndsWith("Waiting for login (press Ctrl+C to cancel)...\n\n"
                                         "Login successful!\n  Logged in as: me@example.com\n"));
    EXPECT_EQ(record_.auth.token, "t.e.n");
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.email, "me@example.com");
}

// Any local process can connect to the callback port: connections that send nothing or
// half a request must not keep the browser's callback waiting.
TEST_F(PerformLoginTest, StalledConnectionsCannotHoldOffTheCallback) {
    // Both groups of stalled peers hold descriptors; keeping 200 back for the server and the
    // client, a limit of 1400 allows 1000 silent peers, while a limit of 600 allows 400.
    const std::size_t limit = support::RaiseOpenFileLimit(1400);
    ASSERT_GT(limit, 256u) << "too few descriptors for the test";
    env_.timeout = std::chrono::seconds(20);
    std::unique_ptr<support::StalledPeers> silent;
    std::unique_ptr<support::StalledPeers> half_sent;
    std::thread browser;
    int status = 0;
    env_.open_browser = [&](const std::string& url) {
        const std::string port = url.substr(url.find("port=") + 5);
        const auto number = static_cast<std::uint16_t>(std::stoi(port));
        silent = std::make_unique<support::StalledPeers>(
            number, std::min<std::size_t>(1000, limit - 200), support::Stall::kSilent);
        half_sent = std::make_unique<support::StalledPeers>(number, 64, support::Stall::kHalfHead);
        browser = std::thread([port, &status] {
            // A 3-second timeout stops a stuck server from hanging the thread; a failed request
            // leaves status at -1.
            net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(3)});
            auto response = client.Do({.url = "http://127.0.0.1:" + port +
                                              "/callback?token=t.e.n&email=me%40example.com"});
            status = response ? response->status : -1;
        });
        return util::Ok();
    };
    std::string out;
    auto result = Login(&out);
    browser.join();
    ASSERT_TRUE(result.Ok()) << result.error().Message();
    EXPECT_EQ(*result, "me@example.com");
    // A 200 means the callback was answered while all the stalled connections stayed open.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "t.e.n");
}

// Any web page can make the browser request such paths from the callback port: the redirect
// to the clean path must neither end the reply's head nor lead to another host.
TEST_F(PerformLoginTest, UncleanPathsAreRedirectedWithinTheCallbackServer) {
    env_.timeout = std::chrono::seconds(20);
    std::thread browser;
    std::vector<std::string> replies;
    env_.open_browser = [&](const std::string& url) {
        const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.find("port=") + 5)));
        browser = std::thread([port, &replies] {
            // The first target has a double slash, an encoded CR LF pair and a script tag; the
            // second has a dot segment and an encoded backslash.
            for (const char* target :
                 {"//callback%0d%0a%0d%0a<script>alert(1)</script>", "/./%5Cevil.example/x"}) {
                const int fd = net::testing::Connect127(port);
                net::testing::SendAll(fd, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                      "Connection: close\r\n\r\n",
                                                      target, port));
                // The Date header differs on every reply, so it is masked before the comparison.
                replies.push_back(std::regex_replace(net::testing::ReadUntilClose(fd),
                                                     std::regex("Date: [^\r]*"), "Date: *"));
                ::close(fd);
            }
            // The real callback afterwards ends the sign-in so that Login returns.
            net::Client client;
            (void)client.Do(
                {.url = fmt::format(
                     "http://127.0.0.1:{}/callback?token=t.e.n&email=me%40example.com", port)});
        });
        return util::Ok();
    };
    std::string out;
    auto result = Login(&out);
    browser.join();
    ASSERT_TRUE(result.Ok()) << result.error().Message();
    // Each redirect starts with a single slash and keeps the rest percent-encoded in uppercase
    // hex, with "<" and ">" encoded as well, so nothing in it can start a new header or name
    // another host.
    EXPECT_EQ(replies,
              (std::vector<std::string>{
                  "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
                  "Location: /callback%0D%0A%0D%0A%3Cscript%3Ealert(1)%3C/script%3E\r\n"
                  "Date: *\r\nContent-Length: 89\r\nConnection: close\r\n\r\n"
                  "<a href=\"/callback%0D%0A%0D%0A%3Cscript%3Ealert(1)%3C/script%3E\">"
                  "Moved Permanently</a>.\n\n",
                  "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
                  "Location: /%5Cevil.example/x\r\nDate: *\r\nContent-Length: 53\r\n"
                  "Connection: close\r\n\r\n"
                  "<a href=\"/%5Cevil.example/x\">Moved Permanently</a>.\n\n"}));
}

TEST_F(PerformLoginTest, ASignedInRecordStartsNothing) {
    // A record with a valid token is signed in already: the email comes back with no output and no
    // browser.
    record_.auth = {support::ValidToken(), "me@example.com", ""};
    env_.open_browser = [](const std::string&) -> util::Status {
        ADD_FAILURE() << "opened a browser";
        return util::Ok();
    };
    std::string out;
    EXPECT_EQ(*Login(&out), "me@example.com");
    EXPECT_EQ(out, "");
}

}  // namespace
