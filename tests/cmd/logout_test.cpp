#include "cmd/logout.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "support/account.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace {

namespace stdfs = std::filesystem;

using support::TokenExpiringAt;

class LogoutTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();

    void SaveWithToken(const std::string& token) {
        config::Config record = config::DefaultConfig();
        record.auth = {token, "me@example.com", "2024-01-01T00:00:00Z"};
        record.pc_info.ssh_port = 2222;
        ASSERT_TRUE(config::Save(record).Ok());
    }

    // Runs logout; returns its output and records the revocations asked for.
    std::string Logout() {
        ::testing::internal::CaptureStdout();
        auto result = cmd::LogoutWith([this](const std::string& base, const std::string& token) {
            revoked_.push_back(base + " " + token);
        });
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(result.Ok());
        return out;
    }

    std::vector<std::string> revoked_;
};

TEST_F(LogoutTest, RevokesAndClearsTheCredentials) {
    const std::string token = TokenExpiringAt(std::time(nullptr) + 3600);
    SaveWithToken(token);
    setenv("VOPSEL_WEB_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ(Logout(), "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
    EXPECT_EQ(revoked_, std::vector<std::string>{"http://127.0.0.1:9 " + token});

    auto record = config::Load(util::StderrWriter());
    ASSERT_TRUE(record.Ok());
    EXPECT_EQ(record->auth.token, "");
    EXPECT_EQ(record->auth.email, "");
    EXPECT_EQ(record->auth.login_at, "");
    EXPECT_EQ(record->pc_info.ssh_port, 2222);

    EXPECT_EQ(Logout(), "Not logged in.\n");
    EXPECT_EQ(revoked_.size(), 1u);
}

TEST_F(LogoutTest, ExpiredOrMissingSignInSendsAndWritesNothing) {
    EXPECT_EQ(Logout(), "Not logged in.\n");
    EXPECT_FALSE(stdfs::exists(home_ + "/.vopsel"));

    const std::string expired = TokenExpiringAt(std::time(nullptr) - 1);
    SaveWithToken(expired);
    EXPECT_EQ(Logout(), "Not logged in.\n");
    EXPECT_TRUE(revoked_.empty());
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, expired);
}

TEST_F(LogoutTest, ControlCharactersOfTheAddressAreNotPrinted) {
    config::Config record = config::DefaultConfig();
    record.auth = {TokenExpiringAt(std::time(nullptr) + 60), "a\x1b]0;x\x07@b", ""};
    ASSERT_TRUE(config::Save(record).Ok());
    EXPECT_EQ(Logout(), "Logged out (a]0;x@b)\nRemote notifications are now disabled.\n");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

TEST(RevokeToken, SendsTheBearerTokenWithoutABody) {
    support::FakeHttpServer web;
    cmd::RevokeToken(web.Url(), "tok.en.x");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/revoke");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok.en.x");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    EXPECT_EQ(requests[0].Header("Content-Type"), std::nullopt);
}

TEST(RevokeToken, EndsAtItsTimeLimit) {
    support::FakeHttpServer web;
    web.Set("/api/auth/revoke", {.delay = 10s});
    const auto start = std::chrono::steady_clock::now();
    cmd::RevokeToken(web.Url(), "t", 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace

namespace {

// A listening socket that accepts nothing, to tell whether anyone tried to connect.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int Port() const { return port_; }
    bool Contacted() const {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
        return peer >= 0;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A token with a line break in config.json would carry headers of its own into the
// revocation: the request is refused before it is sent, and the sign-out goes on as for any
// failed revocation.
TEST(Logout, ATokenWithALineBreakIsNotSentAndTheSignOutGoesOn) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    SilentListener web;
    setenv("VOPSEL_WEB_URL", ("http://127.0.0.1:" + std::to_string(web.Port())).c_str(), 1);
    for (const std::string tail : {"\r\nContent-Length: 5\r\n\r\nhello", "\nX-Injected: 1"}) {
        const std::string token = support::ValidToken() + tail;
        support::WriteSignedInConfig(sandbox, token);
        ASSERT_TRUE(config::Load(util::StderrWriter())->IsLoggedIn());

        ::testing::internal::CaptureStdout();
        const auto status = cmd::RunLogout(util::Context(), {}, {});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Logged out (me@example.com)\nRemote notifications are now disabled.\n");
        EXPECT_TRUE(status.Ok());
        EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "");
        EXPECT_FALSE(web.Contacted());
    }
}

TEST(RevokeToken, FollowsRedirectsOnlyWithinTheScheme) {
    support::FakeHttpServer web;
    support::FakeHttpServer landing;
    web.Set("/api/auth/revoke",
            {.status = 307, .headers = {{"Location", landing.Url("/revoked")}}});
    cmd::RevokeToken(web.Url(), "tok");
    ASSERT_EQ(landing.Requests().size(), 1u);
    EXPECT_EQ(landing.Requests()[0].target, "/revoked");

    SilentListener other;
    web.Set("/api/auth/revoke",
            {.status = 307,
             .headers = {{"Location", "https://127.0.0.1:" + std::to_string(other.Port()) + "/"}}});
    cmd::RevokeToken(web.Url(), "tok");
    EXPECT_FALSE(other.Contacted());
}

}  // namespace
