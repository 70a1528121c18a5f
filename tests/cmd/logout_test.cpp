/*
 * Tests sign-out. LogoutWith takes a revocation function, here one that records the base address
 * and token instead of sending. That shows a live sign-in is revoked once and its three auth
 * fields cleared, while the rest of the config stays. A missing or expired token prints "Not
 * logged in." and leaves the file as it was. RunLogout is also run end to end, against a listener
 * that only notes whether it was contacted, with tokens that carry line breaks.
 */
#include "cmd/logout.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "net/test_peers.hpp"
#include "support/account.hpp"
#include "support/sandbox.hpp"

namespace {

namespace stdfs = std::filesystem;

using support::TokenExpiringAt;

class LogoutTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();

    // Saves a signed-in record with ssh_port 2222, so a later load can show that logout kept the
    // non-auth settings.
    void SaveWithToken(const std::string& token) {
        config::Config record = config::DefaultConfig();
        record.auth = {token, "me@example.com", "2024-01-01T00:00:00Z"};
        record.pc_info.ssh_port = 2222;
        ASSERT_TRUE(config::Save(record).Ok());
    }

    // Runs logout; returns its output and records the revocations asked for.
    std::string Logout() {
        ::testing::internal::CaptureStdout();
        // The recorder replaces the network request, so nothing is sent to the base address.
        auto result = cmd::LogoutWith([this](const std::string& base, const std::string& token) {
            revoked_.push_back(base + " " + token);
        });
        std::string out = ::testing::internal::GetCapturedStdout();
        // Every logout here is expected to succeed, including when nobody is signed in.
        EXPECT_TRUE(result.Ok());
        return out;
    }

    std::vector<std::string> revoked_;
};

TEST_F(LogoutTest, RevokesAndClearsTheCredentials) {
    // The token expires an hour ahead, so logout treats the sign-in as live.
    const std::string token = TokenExpiringAt(std::time(nullptr) + 3600);
    SaveWithToken(token);
    // This base address is the one handed to the revocation function.
    setenv("VOPSEL_WEB_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ(Logout(), "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    // Exactly one revocation, with the configured base and the stored token.
    EXPECT_EQ(revoked_, std::vector<std::string>{"http://127.0.0.1:9 " + token});

    auto record = config::Load(util::StderrWriter());
    ASSERT_TRUE(record.Ok());
    EXPECT_EQ(record->auth.token, "");
    EXPECT_EQ(record->auth.email, "");
    EXPECT_EQ(record->auth.login_at, "");
    // ssh_port keeps its saved value: only the auth fields were cleared.
    EXPECT_EQ(record->pc_info.ssh_port, 2222);

    // A second logout finds the cleared token and revokes nothing more.
    EXPECT_EQ(Logout(), "Not logged in.\n");
    EXPECT_EQ(revoked_.size(), 1u);
}

TEST_F(LogoutTest, ExpiredOrMissingSignInSendsAndWritesNothing) {
    EXPECT_EQ(Logout(), "Not logged in.\n");
    // With no config at all, logout creates neither the directory nor the file.
    EXPECT_FALSE(stdfs::exists(home_ + "/.vopsel"));

    // The token expired one second ago, so logout neither revokes nor clears it.
    const std::string expired = TokenExpiringAt(std::time(nullptr) - 1);
    SaveWithToken(expired);
    EXPECT_EQ(Logout(), "Not logged in.\n");
    EXPECT_TRUE(revoked_.empty());
    // The expired token is still on disk, unchanged.
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, expired);
}

TEST_F(LogoutTest, ControlCharactersOfTheAddressAreNotPrinted) {
    config::Config record = config::DefaultConfig();
    // The email holds control bytes within otherwise printable text.
    record.auth = {TokenExpiringAt(std::time(nullptr) + 60), "a\x1b]0;x\x07@b", ""};
    ASSERT_TRUE(config::Save(record).Ok());
    // The control bytes are dropped from the printed address, and the printable characters around
    // them stay.
    EXPECT_EQ(Logout(), "Logged out (a]0;x@b)\nRemote notifications are now disabled.\n");
}

}  // namespace

namespace {

// A token with a line break in config.json would carry headers of its own into the
// revocation: the request is refused before it is sent, and the sign-out goes on as for any
// failed revocation.
TEST(Logout, ATokenWithALineBreakIsNotSentAndTheSignOutGoesOn) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    // The listener only notes whether anyone connected, so the test can check that nothing was
    // sent.
    net::testing::SilentListener web;
    setenv("VOPSEL_WEB_URL", ("http://127.0.0.1:" + std::to_string(web.Port())).c_str(), 1);
    // Both tails add a line break to an otherwise valid token: one with CR LF and a body, one with
    // a bare LF.
    for (const std::string tail : {"\r\nContent-Length: 5\r\n\r\nhello", "\nX-Injected: 1"}) {
        const std::string token = support::ValidToken() + tail;
        support::WriteSignedInConfig(sandbox, token);
        // The loaded config still counts as signed in, so the revocation path is reached.
        ASSERT_TRUE(config::Load(util::StderrWriter())->IsLoggedIn());

        ::testing::internal::CaptureStdout();
        // RunLogout uses the real revocation here, unlike the fixture's LogoutWith.
        const auto status = cmd::RunLogout(util::Context(), {}, {});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
        EXPECT_TRUE(status.Ok());
        // The token is cleared, as after a successful revocation.
        EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "");
        // The listener saw no connection, so the request was refused before any network contact.
        EXPECT_FALSE(web.Contacted());
    }
}

}  // namespace
