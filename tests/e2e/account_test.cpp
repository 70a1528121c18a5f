// The account commands and the version gate, run as the built binary against a fake web
// service and a fake browser opener.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/account_test_util.hpp"
#include "net/client.hpp"
#include "support/account.hpp"
#include "support/fake_http_server.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using e2etest::AccountTest;
using e2etest::ModeOf;
using support::RunOptions;
using ::testing::HasSubstr;

// The expected refusal text, held as UTF-8 bytes. `{}` stands where the minimum version goes, and
// the text ends by pointing to `vopsel update`.
const std::string kRefusal =
    "\xe5\xbd\x93\xe5\x89\x8d\xe7\x89\x88\xe6\x9c\xac\xe8\xbf\x87\xe6\x97\xa7\xef\xbc\x8c"
    "\xe9\x9c\x80\xe8\xa6\x81\xe6\x9b\xb4\xe6\x96\xb0\xe6\x89\x8d\xe8\x83\xbd\xe4\xbd\xbf"
    "\xe7\x94\xa8\xe6\xad\xa4\xe5\x91\xbd\xe4\xbb\xa4\n"
    "\xe6\x9c\x80\xe4\xbd\x8e\xe8\xa6\x81\xe6\xb1\x82\xe7\x89\x88\xe6\x9c\xac: {}\n"
    "\xe8\xaf\xb7\xe8\xbf\x90\xe8\xa1\x8c: vopsel update\n";

// Substitutes the minimum exactly as the manifest gave it, including any "v" prefix.
std::string Refusal(const std::string& minimum) {
    std::string text = kRefusal;
    text.replace(text.find("{}"), 2, minimum);
    return text;
}

// The port of the callback endpoint, from the address that login prints.
int CallbackPort(const std::string& out) {
    // Returns 0 when login printed no address, so a failed login yields a mismatched expectation
    // instead of an exception from stoi.
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(R"(/api/auth/cli\?port=(\d+))"))) return 0;
    return std::stoi(match[1]);
}

// Builds the complete stdout of a successful browser login for the given web base, callback port
// and email.
std::string LoginOutput(const std::string& web, int port, const std::string& email) {
    const std::string url = web + "/api/auth/cli?port=" + std::to_string(port);
    return "Opening browser for login...\n  If browser does not open, visit:\n  " + url +
           "\n\nWaiting for login (press Ctrl+C to cancel)...\n\nLogin successful!\n"
           "  Logged in as: " +
           email + "\n  Remote notifications are now unlocked.\n";
}

TEST_F(AccountTest, LoginThroughTheBrowserAndLogout) {
    // The fake browser first hits an unknown path, which gets 404, and then POSTs the callback,
    // which gets 200. Statuses() returns these codes in order.
    FakeBrowser(
        "call \"http://127.0.0.1:$port/favicon.ico\"\n"
        "call -X POST \"http://127.0.0.1:$port/callback?token=$TOKEN&email=me%40example.com\"\n");
    auto result = support::RunBinary(sandbox_, {.args = {"login"}});
    const int port = CallbackPort(result.out);
    EXPECT_EQ(result.out, LoginOutput(web_.Url(), port, "me@example.com"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(Statuses(), "404 200 ");
    EXPECT_EQ(sandbox_.Calls().at(0),
              "xdg-open " + web_.Url() + "/api/auth/cli?port=" + std::to_string(port));

    // Login creates the directory as 0700 and config.json as 0600.
    const auto dir = sandbox_.Home() / ".vopsel";
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(dir / "config.json"), 0600u);
    const std::string file = sandbox_.ReadFile(dir / "config.json");
    EXPECT_THAT(file, HasSubstr("\"token\": \"" + token_ + "\""));
    EXPECT_THAT(file, HasSubstr("\"email\": \"me@example.com\""));
    EXPECT_THAT(file, HasSubstr("\"ssh_port\": 22"));
    // The gate asked for the manifest first (and found none).
    ASSERT_FALSE(web_.Requests().empty());
    EXPECT_EQ(web_.Requests().at(0).target, "/releases/release.json");

    // A second login finds the saved token and opens no browser, which is why the opener call
    // count stays at 1.
    result = support::RunBinary(sandbox_, {.args = {"login"}});
    EXPECT_EQ(result.out,
              "Already logged in as me@example.com\nRun 'vopsel logout' to sign out.\n");
    EXPECT_EQ(sandbox_.Calls().size(), 1u);

    // Logout revokes with the bearer token and an empty body with no Content-Type, then clears the
    // token in the file.
    result = support::RunBinary(sandbox_, {.args = {"logout"}});
    EXPECT_EQ(result.out, "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    EXPECT_EQ(result.exit_code, 0);
    const auto requests = web_.Requests();
    const auto& revoke = requests.back();
    EXPECT_EQ(revoke.method, "POST");
    EXPECT_EQ(revoke.target, "/api/auth/revoke");
    EXPECT_EQ(revoke.Header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(revoke.Header("Content-Length"), "0");
    EXPECT_EQ(revoke.Header("Content-Type"), std::nullopt);
    EXPECT_EQ(revoke.body, "");
    EXPECT_THAT(sandbox_.ReadFile(dir / "config.json"), HasSubstr("\"token\": \"\""));

    // Once the token is empty, logout says it is not logged in.
    result = support::RunBinary(sandbox_, {.args = {"logout"}});
    EXPECT_EQ(result.out, "Not logged in.\n");
}

// Four requests arrive in order. A wrong Host alone gets 403. A raw request with a duplicate Host
// gets 400, with the python snippet writing the three-digit status taken from the reply. The right
// token gets 200. A late second callback gets 409, or 000 if the listener has closed.
TEST_F(AccountTest, OnlyTheFirstCallbackCountsAndAnotherHostIsRefused) {
    // A second Host line, after the right one, is refused as much as a wrong one alone.
    FakeBrowser(
        "call -H \"Host: localhost:$port\" "
        "\"http://127.0.0.1:$port/callback?token=evil&email=evil%40x\"\n"
        "python3 -c 'import socket, sys\n"
        "p = sys.argv[1]\n"
        "s = socket.create_connection((\"127.0.0.1\", int(p)))\n"
        "s.sendall(f\"GET /callback?token=evil&email=evil%40x HTTP/1.1\\r\\nHost: "
        "127.0.0.1:{p}\\r\\n"
        "Host: localhost:{p}\\r\\n\\r\\n\".encode())\n"
        "print(s.recv(12)[9:].decode(), end=\" \")' $port >> \"$HOME/statuses\"\n"
        "call \"http://127.0.0.1:$port/callback?token=$TOKEN&email=%E2%80%AEfirst%40x\"\n"
        "call \"http://127.0.0.1:$port/callback?token=second&email=second%40x\"\n");
    auto result = support::RunBinary(sandbox_, {.args = {"login"}});
    // The address is printed without the override that would turn it around.
    EXPECT_EQ(result.out, LoginOutput(web_.Url(), CallbackPort(result.out), "first@x"));
    EXPECT_EQ(result.exit_code, 0);
    // The last request either finds the attempt over or the endpoint already closed.
    EXPECT_THAT(Statuses(), ::testing::AnyOf("403 400 200 409 ", "403 400 200 000 "));
    const std::string file = sandbox_.ReadFile(".vopsel/config.json");
    EXPECT_THAT(file, HasSubstr("\"email\": \"\xE2\x80\xAE"
                                "first@x\""));
    EXPECT_THAT(file, HasSubstr(token_));
}

TEST_F(AccountTest, CallbackWithoutEmailFailsTheLogin) {
    // A callback without an email gets 400 and fails the login, and nothing is written.
    FakeBrowser("call \"http://127.0.0.1:$port/callback?token=$TOKEN\"\n");
    auto result = support::RunBinary(sandbox_, {.args = {"login"}});
    EXPECT_EQ(result.err, "callback missing token or email\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out, ::testing::EndsWith("Waiting for login (press Ctrl+C to cancel)...\n"));
    EXPECT_EQ(Statuses(), "400 ");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Home() / ".vopsel/config.json"));
}

TEST_F(AccountTest, CtrlCCancelsTheWaitButSigtermDoesNot) {
    FakeBrowser("");
    support::Process login(sandbox_, {.args = {"login"}});
    ASSERT_TRUE(login.WaitForOutput("Waiting for login (press Ctrl+C to cancel)...\n", 10s));
    // SIGTERM is ignored during the wait. Only SIGINT cancels it, and nothing is saved.
    login.Signal(SIGTERM);
    // Had SIGTERM ended the wait, the process would be gone with another outcome by now.
    EXPECT_FALSE(login.WaitForOutput("never printed", 300ms));
    login.Signal(SIGINT);
    auto result = login.Wait();
    EXPECT_EQ(result.err, "login cancelled\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Home() / ".vopsel/config.json"));
}

// The opener ends at once, as xdg-open does once the browser has the page; the waiting
// sign-in reaps it rather than keep a zombie for the minutes it may wait.
TEST_F(AccountTest, TheEndedOpenerIsReapedDuringTheWait) {
    // The opener records its own pid and exits at once.
    FakeBrowser("echo $$ > \"$HOME/opener.pid\"");
    support::Process login(sandbox_, {.args = {"login"}});
    ASSERT_TRUE(login.WaitForOutput("Waiting for login (press Ctrl+C to cancel)...\n", 10s));
    Statuses();  // the opener has done its work
    const std::string pid = sandbox_.ReadFile("opener.pid");
    const auto gone = [&] {
        // Strips the newline written by echo. An unreaped zombie keeps its /proc entry, so the
        // entry vanishing shows it was reaped.
        return !std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')));
    };
    // Polls for up to about 10 s, in steps of 10 ms.
    for (int i = 0; i < 1000 && !gone(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone()) << "the opener is still there, as a zombie";
    EXPECT_FALSE(login.WaitForOutput("never printed", 10ms));  // still waiting
    login.Signal(SIGINT);
    EXPECT_EQ(login.Wait().err, "login cancelled\n");
}

TEST_F(AccountTest, WithoutAnOpenerTheAddressIsShownForTheUser) {
    // With PATH limited to the sandbox bin directory, no opener is found, and login prints the
    // address a second time with the fallback notice.
    sandbox_.SetEnv("PATH", sandbox_.Bin().string());  // no xdg-open anywhere
    support::Process login(sandbox_, {.args = {"login"}});
    ASSERT_TRUE(login.WaitForOutput("Waiting for login", 10s));
    const int port = CallbackPort(login.Out());
    const std::string url = web_.Url() + "/api/auth/cli?port=" + std::to_string(port);
    EXPECT_EQ(login.Out(), "Opening browser for login...\n  If browser does not open, visit:\n  " +
                               url + "\n\nCould not open browser automatically. Please visit:\n  " +
                               url + "\n\nWaiting for login (press Ctrl+C to cancel)...\n");

    // The test plays the browser itself, sending a GET to the callback and checking the HTML
    // success page.
    net::Client client;
    auto reply = client.Do({.url = "http://127.0.0.1:" + std::to_string(port) +
                                   "/callback?token=" + token_ + "&email=me%40example.com"});
    ASSERT_TRUE(reply.Ok()) << reply.error().Message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(net::FindHeader(reply->headers, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(reply->body, HasSubstr("<h1>Login Successful</h1>"));
    auto result = login.Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, ::testing::EndsWith("  Remote notifications are now unlocked.\n"));
}

// Port 1 stands for an unreachable service, and a 500 reply is a failing one. In both cases logout
// still clears the local sign-in and exits 0.
TEST_F(AccountTest, LogoutWhenTheServiceIsUnreachableOrFailing) {
    support::WriteSignedInConfig(sandbox_, token_);
    sandbox_.SetEnv("VOPSEL_WEB_URL", "http://127.0.0.1:1");
    auto result = support::RunBinary(sandbox_, {.args = {"logout"}});
    EXPECT_EQ(result.out, "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    EXPECT_EQ(result.exit_code, 0);

    support::WriteSignedInConfig(sandbox_, token_);
    sandbox_.SetEnv("VOPSEL_WEB_URL", web_.Url());
    web_.Set("/api/auth/revoke", {.status = 500, .body = "boom"});
    result = support::RunBinary(sandbox_, {.args = {"logout"}});
    EXPECT_EQ(result.out, "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    EXPECT_THAT(sandbox_.ReadFile(".vopsel/config.json"), HasSubstr("\"token\": \"\""));
}

// SIGINT and then SIGTERM while the service takes its time over the revocation: neither
// shortens it, and the sign-out completes once the answer is in.
TEST_F(AccountTest, SignalsDuringTheRevocationDoNotStopTheSignOut) {
    support::WriteSignedInConfig(sandbox_, token_);
    // Waiting for the first request guarantees that both signals land while the 2.5 s revocation
    // is in flight.
    web_.Set("/api/auth/revoke", {.delay = 2500ms});
    support::Process logout(sandbox_, {.args = {"logout"}});
    ASSERT_TRUE(web_.WaitForRequests(1, 10s));
    logout.Signal(SIGINT);
    logout.Signal(SIGTERM);
    auto result = logout.Wait();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(web_.Requests().at(0).path, "/api/auth/revoke");
    const std::string file = sandbox_.ReadFile(".vopsel/config.json");
    // All three sign-in fields are emptied, in the file's four-space indented layout.
    EXPECT_THAT(file, HasSubstr("\"token\": \"\",\n    \"email\": \"\",\n    \"login_at\": \"\""));
}

// True once the process `pid` has a signalfd open: logout makes one only when it starts to
// wait for a held lock, and polls it from then on.
bool HasSignalfd(pid_t pid) {
    // The error_code overloads make a vanished process or an unreadable entry yield false instead
    // of throwing.
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(entry.path(), unread) == "anon_inode:[signalfd]")
            return true;
    }
    return false;
}

// Another process holds ~/.vopsel's lock (`flock ~/.vopsel sleep 60`): Ctrl-C during logout's
// wait for it ends the wait, and config.json keeps the sign-in.
TEST_F(AccountTest, CtrlCEndsLogoutsWaitForTheLock) {
    // LockHolder keeps the ~/.vopsel lock held for the whole test.
    support::WriteSignedInConfig(sandbox_, token_);
    const std::string before = sandbox_.ReadFile(".vopsel/config.json");
    support::LockHolder holder((sandbox_.Home() / ".vopsel").string());
    support::Process logout(sandbox_, {.args = {"logout"}});
    // Polls for up to about 4 s until the signalfd appears, which marks the start of the lock
    // wait. The extra 100 ms lets logout reach its poll before the signal arrives.
    for (int tries = 0; tries < 400 && !HasSignalfd(logout.Pid()); ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(HasSignalfd(logout.Pid()));
    std::this_thread::sleep_for(100ms);
    logout.Signal(SIGINT);
    auto result = logout.Wait();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    // Ctrl-C surfaces as a cancelled save, wrapped twice, and the file keeps its previous bytes.
    EXPECT_EQ(result.err, "failed to save config: failed to save config: context canceled\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(sandbox_.ReadFile(".vopsel/config.json"), before);
}

TEST_F(AccountTest, GateRefusesAnOldBuild) {
    // GateLetsThrough lets a minimum of 0.2.0 through, while 0.10.0 is refused here, so version
    // parts compare as numbers. A "v" prefix is accepted as well.
    for (const std::string minimum : {"0.3.0", "v0.3.0", "0.10.0", "1"}) {
        web_.Set("/releases/release.json",
                 {.body = R"({"version": "9.9.9", "min_required_version": ")" + minimum + "\"}"});
        auto result = support::RunBinary(sandbox_, {.args = {"login"}});
        EXPECT_EQ(result.err, Refusal(minimum)) << minimum;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_code, 1);
    }
    // A refusal happens before any browser call or config directory is created.
    EXPECT_TRUE(sandbox_.Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Home() / ".vopsel"));
}

// Every way of failing to learn the minimum lets the command run.
TEST_F(AccountTest, GateLetsThrough) {
    // A signed-in config makes a passing gate visible as the "Already logged in" reply. The
    // replies cover an equal or lower minimum, a pre-release, empty, null or absent values, a
    // non-version, a malformed files entry, a 404, HTML and a dropped connection.
    support::WriteSignedInConfig(sandbox_, token_);
    const std::string signed_in =
        "Already logged in as me@example.com\nRun 'vopsel logout' to sign out.\n";
    const support::Reply replies[] = {
        {.body = R"({"min_required_version": "0.2.0"})"},
        {.body = R"({"min_required_version": "0.1.9"})"},
        {.body = R"({"min_required_version": "0.2.0-beta"})"},
        {.body = R"({"min_required_version": "0"})"},
        {.body = R"({"min_required_version": ""})"},
        {.body = R"({"min_required_version": null})"},
        {.body = R"({"version": "0.3.0"})"},
        {.body = R"({"min_required_version": "latest"})"},
        {.body = R"({"min_required_version": "9.9.9", "files": [{"size": "12"}]})"},
        {.status = 404, .body = R"({"min_required_version": "9.9.9"})"},
        {.body = "<html><body>maintenance</body></html>"},
        {.drop = true},
    };
    for (const auto& reply : replies) {
        web_.Set("/releases/release.json", reply);
        auto result = support::RunBinary(sandbox_, {.args = {"login"}});
        EXPECT_EQ(result.out, signed_in) << reply.body;
        EXPECT_EQ(result.exit_code, 0) << reply.body;
    }
    // An unreachable manifest lets the command through as well.
    sandbox_.SetEnv("VOPSEL_WEB_URL", "http://127.0.0.1:1");
    EXPECT_EQ(support::RunBinary(sandbox_, {.args = {"login"}}).out, signed_in);
}

TEST_F(AccountTest, HelpAndLogoutDoNotAskTheGate) {
    // Even a high minimum is never fetched for --help or for logout. Logout while signed out also
    // sends no revoke request.
    web_.Set("/releases/release.json", {.body = R"({"min_required_version": "9.9.9"})"});
    auto result = support::RunBinary(sandbox_, {.args = {"login", "--help"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, HasSubstr("Login token expires after 3 months."));
    result = support::RunBinary(sandbox_, {.args = {"logout"}});
    EXPECT_EQ(result.out, "Not logged in.\n");
    EXPECT_TRUE(web_.Requests().empty());
}

}  // namespace
