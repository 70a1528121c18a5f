#include "cmd/login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/test_peers.hpp"
#include "support/account.hpp"
#include "support/sandbox.hpp"
#include "support/stalled_peers.hpp"
#include "termcolor/termcolor.hpp"

namespace {

namespace stdfs = std::filesystem;
using ::testing::StartsWith;

// Each test gets a sandbox home whose environment stays applied for the test's lifetime. Member
// order matters: env_ and home_ are initialised from sandbox_, which must already be built above
// them.
class LoginCallbackTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    // The ScopedEnv undoes the sandbox's variables when the fixture is destroyed.
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();
    // The record the callback fills in and saves. It starts as the defaults, so fields the
    // callback does not touch keep their default values.
    config::Config record_ = config::DefaultConfig();

    // tzset makes the C library reread TZ after Apply changed it. Without it, the formatted login
    // time could follow the zone the process had loaded before.
    void SetUp() override { tzset(); }  // the sandbox's TZ=UTC

    // A fixed clock, so the login_at string checked below does not depend on when the test runs.
    static std::time_t FixedNow() { return 1'700'000'000; }
};

TEST_F(LoginCallbackTest, StoresAndSavesTheCredentials) {
    // The callback writes into record_, and its clock is FixedNow.
    cmd::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(4321);
    // The query is form-decoded, so %40 becomes @. The extra key x is ignored rather than
    // rejected.
    auto reply = callback.Handle("127.0.0.1:4321", "token=a.b.c&email=me%40example.com&x=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, cmd::LoginSuccessPage());
    ASSERT_TRUE(reply.result.has_value());
    // The result is present only when this call ended the attempt, and Ok when the sign-in
    // succeeded.
    ASSERT_TRUE(reply.result->Ok());
    // A successful result carries the email so the caller can print who signed in.
    EXPECT_EQ(reply.result->value(), "me@example.com");

    // The token goes into the in-memory record as well as the file.
    EXPECT_EQ(record_.auth.token, "a.b.c");
    // login_at is FixedNow's seconds formatted as UTC in ISO form with a trailing Z.
    EXPECT_EQ(record_.auth.login_at, "2023-11-14T22:13:20Z");
    // Loading back from disk shows that Handle saved the record, not only updated record_.
    auto saved = config::Load(util::StderrWriter());
    ASSERT_TRUE(saved.Ok());
    EXPECT_EQ(saved->auth.email, "me@example.com");
    // ssh_port is the default 22, which shows the save kept the non-auth fields of the record.
    EXPECT_EQ(saved->pc_info.ssh_port, 22);
    struct stat st {};
    ASSERT_EQ(::stat(config::GetConfigPath().c_str(), &st), 0);
    // Only permission bits are compared: 0600 leaves the saved token readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// For a repeated key the first value wins. In form decoding + becomes a blank and %2B a plus, and
// a malformed escape in an unrelated key does not fail the request.
TEST_F(LoginCallbackTest, FirstValueOfARepeatedKeyAndFormDecoding) {
    cmd::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    // bad=%zz is not a valid escape, yet the status is still 200.
    auto reply = callback.Handle("127.0.0.1:1", "token=t1&token=t2&email=a+b%2Bc@x&bad=%zz");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(record_.auth.token, "t1");
    EXPECT_EQ(record_.auth.email, "a b+c@x");
}

TEST_F(LoginCallbackTest, MissingTokenOrEmailEndsTheSignInWithAnError) {
    // Each query lacks a value, has one empty, or is empty altogether. A fresh callback is built
    // per query because a 400 also ends the attempt, and a reused one would answer 409.
    for (const char* query : {"token=only", "email=a@b", "token=&email=a@b", ""}) {
        cmd::LoginCallback callback(record_, FixedNow);
        callback.ListenOn(1);
        auto reply = callback.Handle("127.0.0.1:1", query);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, "Missing token or email\n");
        // Unlike the 403 and 409 cases, a 400 carries an error result, so the waiting login ends
        // with that error.
        ASSERT_TRUE(reply.result && !reply.result->Ok());
        EXPECT_EQ(reply.result->error().Message(), "callback missing token or email");
    }
    // Nothing was written for any of the failed callbacks, so the config file was never created.
    EXPECT_FALSE(config::Exists());
}

// The second callback gets 409 and no result, so the waiting side hears of the sign-in only once.
// The stored and saved credentials stay those of the first callback.
TEST_F(LoginCallbackTest, OnlyTheFirstCallbackCounts) {
    cmd::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    ASSERT_EQ(callback.Handle("127.0.0.1:1", "token=first&email=first@x").status, 200);
    auto later = callback.Handle("127.0.0.1:1", "token=second&email=second@x");
    EXPECT_EQ(later.status, 409);
    // No result means the repeat cannot change what PerformLogin returns.
    EXPECT_FALSE(later.result.has_value());
    EXPECT_EQ(record_.auth.token, "first");
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.email, "first@x");

    // An ended attempt stays ended, also when it ended with an error.
    cmd::LoginCallback failed(record_, FixedNow);
    failed.ListenOn(1);
    // The 400 ends this attempt even though it saved nothing.
    ASSERT_EQ(failed.Handle("127.0.0.1:1", "token=x").status, 400);
    EXPECT_EQ(failed.Handle("127.0.0.1:1", "token=late&email=late@x").status, 409);
    // The saved token is still "first": neither the failed callback nor the late one on this
    // attempt wrote anything.
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "first");
}

// A refused host gets 403 with no result and leaves the attempt open, which the 200 at the end
// shows.
TEST_F(LoginCallbackTest, AnotherHostIsRefusedAndDoesNotEndTheSignIn) {
    cmd::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(8080);
    for (const char* host : {"localhost:8080", "127.0.0.1:8081", "127.0.0.1", "evil.example:8080",
                             "", "127.0.0.1:8080.evil"}) {
        auto reply = callback.Handle(host, "token=t&email=e@x");
        EXPECT_EQ(reply.status, 403) << host;
        EXPECT_FALSE(reply.result.has_value());
    }
    // None of the refused requests wrote the config.
    EXPECT_FALSE(config::Exists());
    EXPECT_EQ(callback.Handle("127.0.0.1:8080", "token=t&email=e@x").status, 200);

    cmd::LoginCallback not_listening(record_, FixedNow);
    // A callback that never had ListenOn called refuses even an empty Host.
    EXPECT_EQ(not_listening.Handle("", "token=t&email=e@x").status, 403);
}

TEST_F(LoginCallbackTest, SaveFailureIsReportedAndKeepsTheFile) {
    // A plain file where the config directory belongs makes the save fail.
    std::ofstream(home_ + "/.vopsel") << "in the way";
    cmd::LoginCallback callback(record_, FixedNow);
    callback.ListenOn(1);
    auto reply = callback.Handle("127.0.0.1:1", "token=t&email=e@x");
    // A failed save gets 500 and an error result whose message wraps the save error, as checked
    // next.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Failed to save config\n");
    ASSERT_TRUE(reply.result && !reply.result->Ok());
    EXPECT_EQ(reply.result->error().Message(),
              "save config: config path " + home_ + "/.vopsel is not a directory");
    // record_ was updated before the save was tried, so the token is in memory even though the
    // save failed.
    EXPECT_EQ(record_.auth.token, "t");
}

TEST(LoginText, PageAddressAndPrintableText) {
    // LoginPageUrl appends the path and port query to the base unchanged.
    EXPECT_EQ(cmd::LoginPageUrl("https://vopsel.app", 53123),
              "https://vopsel.app/api/auth/cli?port=53123");
    // A trailing slash on the base is not trimmed, which yields a double slash.
    EXPECT_EQ(cmd::LoginPageUrl("http://x/", 1), "http://x//api/auth/cli?port=1");
    // Plain text passes through unchanged.
    EXPECT_EQ(cmd::PrintableText("me@example.com"), "me@example.com");
    // Control bytes are removed, while the printable rest of a sequence stays, and a two-byte
    // UTF-8 character passes through whole.
    EXPECT_EQ(cmd::PrintableText("a\x1b[31mb\r\n\x7f\xc2\x9b"
                                 "c\xc3\xa9"),
              "a[31mbc\xc3\xa9");
    // A C1 byte on its own (0x9B is CSI to an 8-bit terminal) goes as well; other bytes that
    // are not UTF-8, and characters just above the C1 range, stay.
    EXPECT_EQ(cmd::PrintableText("me\x9b"
                                 "31m@x\x80\x9f\xc2\xa0\xe2\x82\xac\xff\xc3\x9b"),
              "me31m@x\xc2\xa0\xe2\x82\xac\xff\xc3\x9b");
    // A C1 character in UTF-8 form is removed, while the incomplete sequence left at the end of
    // the input stays as it is.
    EXPECT_EQ(cmd::PrintableText("\xc2\x9b\xc2"), "\xc2");
    // Bidirectional embeddings, overrides (U+202A-U+202E) and isolates (U+2066-U+2069) would
    // print "moc.elpmaxe@em" as me@example.com; their neighbours U+2029, U+202F, U+2065 and
    // U+206A stay.
    EXPECT_EQ(cmd::PrintableText("\xe2\x80\xaa\xe2\x80\xae"
                                 "moc.\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad@"
                                 "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9x"
                                 "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"),
              "moc.@x\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
}

// Only the darwin case maps to open; both other names shown get xdg-open.
TEST(Browser, OpenerByOperatingSystem) {
    EXPECT_EQ(cmd::BrowserOpener("darwin"), "open");
    EXPECT_EQ(cmd::BrowserOpener("linux"), "xdg-open");
    EXPECT_EQ(cmd::BrowserOpener("freebsd"), "xdg-open");
}

// The opener gets the address as one argument, without a shell in between, and none of the
// tool's descriptors beyond the three standard ones (which lead to /dev/null).
TEST(Browser, StartsTheOpenerWithoutAShellOrOurDescriptors) {
    // The sandbox supplies a home and a bin directory where fake programs are written.
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    const auto out = sandbox.Home() / "opened";
    // The fake opener reports its argument count, its first argument, whether descriptor 200
    // reached it and whether stdout is a terminal. It writes to a temporary file and then renames
    // it, so the poll below never reads a half-written result.
    sandbox.WriteScript("xdg-open",
                        "[ -e /proc/$$/fd/200 ] && fd=inherited || fd=closed\n"
                        "[ -t 1 ] && tty=terminal || tty=redirected\n"
                        "printf '%s|%s|%s|%s' \"$#\" \"$1\" $fd $tty > \"$HOME/part\"\n"
                        "mv \"$HOME/part\" \"$HOME/opened\"\n");
    // A high-numbered descriptor that the script can test for under /proc. If OpenBrowser let the
    // child inherit it, the script would report "inherited".
    const int held = ::dup2(::open("/dev/null", O_RDONLY), 200);  // without close-on-exec
    ASSERT_EQ(held, 200);

    // The address holds shell command syntax. An argument count of 1 and no pwned file show it
    // reached the opener as one literal argument.
    const std::string url = "http://x/a?b=1&c=$(touch " + sandbox.Home().string() + "/pwned);d";
    // OpenBrowser returns once the opener is started, without waiting for it.
    EXPECT_TRUE(cmd::OpenBrowser(url, "linux").Ok());
    // The test therefore polls for the result file, up to 500 times 10 ms, which is five seconds.
    for (int i = 0; i < 500 && !stdfs::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(held);
    // "closed" and "redirected" show that descriptor 200 did not reach the opener and that its
    // stdout was not the terminal.
    EXPECT_EQ(sandbox.ReadFile(out), "1|" + url + "|closed|redirected");
    EXPECT_FALSE(stdfs::exists(sandbox.Home() / "pwned"));

    // "open" is not there: starting it fails, which the sign-in reports as a hint.
    const support::ScopedEnv only_fakes(
        std::map<std::string, std::optional<std::string>>{{"PATH", sandbox.Bin().string()}});
    // PATH now holds only the sandbox's bin directory, and the ScopedEnv restores it when the test
    // ends.
    EXPECT_FALSE(cmd::OpenBrowser(url, "darwin").Ok());
}

}  // namespace

namespace {

// PerformLogin's ways out, with its edges replaced.
class PerformLoginTest : public LoginCallbackTest {
  protected:
    // Defaults that make each login end quickly: the opener always fails, the interrupt hook
    // subscribes to nothing, the wait lasts 50 ms and the clock is fixed. Each test overrides
    // single fields before calling Login.
    cmd::LoginEnvironment env_ = [] {
        cmd::LoginEnvironment env;
        env.open_browser = [](const std::string&) {
            return util::Status(util::Error("no opener"));
        };
        env.on_interrupt = [](const std::function<void()>&) {
            // An empty subscription, so no real signal handler is installed during the test.
            return util::SignalCapture::Subscription();
        };
        env.timeout = std::chrono::milliseconds(50);
        env.now = FixedNow;
        return env;
    }();

    // Captures stdout around PerformLogin so the printed prompts can be compared. The fixture's
    // record_ is the record the login fills in.
    util::Result<std::string> Login(std::string* out) {
        ::testing::internal::CaptureStdout();
        auto result = cmd::PerformLogin(util::Context(), record_, env_);
        *out = ::testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST_F(PerformLoginTest, TimesOutAndShowsTheAddressWhenNoBrowserOpens) {
    sandbox_.SetEnv("VOPSEL_WEB_URL", "https://web.example");
    // Apply is called again after SetEnv so that PerformLogin reads the new web base address.
    const support::ScopedEnv web = sandbox_.Apply();
    std::string out;
    auto result = Login(&out);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.error().Message(), "login timed out after 5 minutes");
    std::smatch port;
    // The callback port is chosen at run time, so it is read back from the output before the
    // expected text is built.
    ASSERT_TRUE(std::regex_search(out, port, std::regex("port=(\\d+)")));
    const std::string url = "https://web.example/api/auth/cli?port=" + port[1].str();
    // The address is printed twice: first as a hint, then after the opener returned its error.
    EXPECT_EQ(out, "Opening browser for login...\n  If browser does not open, visit:\n  " + url +
                       "\n\nCould not open browser automatically. Please visit:\n  " + url +
                       "\n\nWaiting for login (press Ctrl+C to cancel)...\n");
    // A time-out saves nothing.
    EXPECT_FALSE(config::Exists());
}

TEST_F(PerformLoginTest, AnInterruptCancels) {
    env_.timeout = std::chrono::minutes(5);
    // The handler is called inside on_interrupt, as soon as the wait subscribes. The result is the
    // cancel error long before the five-minute timeout.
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
    // The opener receives the login page address. The text after "port=" is the local callback
    // port, and a thread stands in for the browser by requesting /callback with the credentials.
    env_.open_browser = [&browser](const std::string& url) {
        const std::string port = url.substr(url.find("port=") + 5);
        browser = std::thread([port] {
            net::Client client;
            (void)client.Do({.url = "http://127.0.0.1:" + port +
                                    "/callback?token=t.e.n&email=me%40example.com"});
        });
        return util::Ok();
    };
    // No colour codes, so the success lines compare as plain text.
    termcolor::SetNoColor(true);
    std::string out;
    auto result = Login(&out);
    // The browser thread is joined before any assertion, so an early return never leaves it
    // running.
    browser.join();
    ASSERT_TRUE(result.Ok()) << result.error().Message();
    EXPECT_EQ(*result, "me@example.com");
    // A blank line separates the waiting message from the success lines.
    EXPECT_THAT(out, ::testing::EndsWith("Waiting for login (press Ctrl+C to cancel)...\n\n"
                                         "Login successful!\n  Logged in as: me@example.com\n"));
    EXPECT_EQ(record_.auth.token, "t.e.n");
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.email, "me@example.com");
}

// Any local process can connect to the callback port: connections that send nothing or
// half a request must not keep the browser's callback waiting.
TEST_F(PerformLoginTest, StalledConnectionsCannotHoldOffTheCallback) {
    // Each stalled connection uses descriptors, so the limit is raised first. 200 descriptors are
    // kept back for the rest of the test.
    const std::size_t limit = support::RaiseOpenFileLimit(1400);
    ASSERT_GT(limit, 256u) << "too few descriptors for the test";
    // A 20-second timeout gives the real callback time to be served while the stalled connections
    // stay open.
    env_.timeout = std::chrono::seconds(20);
    std::unique_ptr<support::StalledPeers> silent;
    std::unique_ptr<support::StalledPeers> half_sent;
    std::thread browser;
    int status = 0;
    env_.open_browser = [&](const std::string& url) {
        const std::string port = url.substr(url.find("port=") + 5);
        const auto number = static_cast<std::uint16_t>(std::stoi(port));
        // Up to 1000 connections that send nothing and 64 that stop partway through the request
        // head are opened before the real callback is made.
        silent = std::make_unique<support::StalledPeers>(
            number, std::min<std::size_t>(1000, limit - 200), support::Stall::kSilent);
        half_sent = std::make_unique<support::StalledPeers>(number, 64, support::Stall::kHalfHead);
        browser = std::thread([port, &status] {
            // The 3-second client timeout means the callback must be served within 3 seconds even
            // though the stalled connections are still open.
            net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(3)});
            auto response = client.Do({.url = "http://127.0.0.1:" + port +
                                              "/callback?token=t.e.n&email=me%40example.com"});
            // -1 marks a failed request, kept apart from any HTTP status.
            status = response ? response->status : -1;
        });
        return util::Ok();
    };
    std::string out;
    auto result = Login(&out);
    browser.join();
    ASSERT_TRUE(result.Ok()) << result.error().Message();
    EXPECT_EQ(*result, "me@example.com");
    // 200 shows the browser's request was answered, not only that the login ended.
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
            for (const char* target :
                 {"//callback%0d%0a%0d%0a<script>alert(1)</script>", "/./%5Cevil.example/x"}) {
                const int fd = net::testing::Connect127(port);
                net::testing::SendAll(fd, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                      "Connection: close\r\n\r\n",
                                                      target, port));
                // The Date header changes between runs, so its value is masked before comparing.
                replies.push_back(std::regex_replace(net::testing::ReadUntilClose(fd),
                                                     std::regex("Date: [^\r]*"), "Date: *"));
                ::close(fd);
            }
            // After the two redirects, the real callback ends the login. Without it, PerformLogin
            // would wait out its 20 seconds.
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
    // Both redirects keep the escapes encoded, in upper case, in Location and in the body, and
    // point to a path on the same server.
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
    // The auth triple is token, email and login time. The token is valid and login_at is left
    // empty.
    record_.auth = {support::ValidToken(), "me@example.com", ""};
    // The opener fails the test if it is called at all.
    env_.open_browser = [](const std::string&) -> util::Status {
        ADD_FAILURE() << "opened a browser";
        return util::Ok();
    };
    std::string out;
    // An already signed-in record returns its email, printing nothing and starting no callback
    // server.
    EXPECT_EQ(*Login(&out), "me@example.com");
    EXPECT_EQ(out, "");
}

}  // namespace
