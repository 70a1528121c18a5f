// What the runs of the account commands and of `shortcuts` share: a fake web service, a
// sandbox whose browser opener is a script, a signed-in token to hand back, and a file's mode.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/account.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace e2etest {

using namespace std::chrono_literals;

inline mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox_.SetEnv("VOPSEL_WEB_URL", web_.Url());
        sandbox_.SetEnv("TOKEN", token_);
    }

    // A fake xdg-open that plays the browser: `requests` is shell code run with $port set
    // to the callback's port; each call's HTTP status is appended to ~/statuses.
    void FakeBrowser(const std::string& requests) {
        sandbox_.WriteScript("xdg-open",
                             "port=${1##*port=}\n"
                             "call() { curl -s -o /dev/null -w '%{http_code} ' \"$@\" >> "
                             "\"$HOME/statuses\"; }\n" +
                                 requests + "\ntouch \"$HOME/browser-done\"\n");
    }
    // The statuses once the fake browser has finished (it runs detached from the tool).
    std::string Statuses() const {
        const auto done = sandbox_.Home() / "browser-done";
        for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return sandbox_.ReadFile("statuses");
    }

    support::FakeHttpServer web_;
    support::Sandbox sandbox_;
    std::string token_ = support::ValidToken();
};

}  // namespace e2etest
