// The browser opener: which program each system uses, and what that program is given.
#include "platform/browser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace stdfs = std::filesystem;

TEST(Browser, OpenerByOperatingSystem) {
    EXPECT_EQ(platform::BrowserOpener("darwin"), "open");
    EXPECT_EQ(platform::BrowserOpener("linux"), "xdg-open");
    EXPECT_EQ(platform::BrowserOpener("freebsd"), "xdg-open");
}

// The opener gets the address as one argument, without a shell in between, and none of the
// tool's descriptors beyond the three standard ones (which lead to /dev/null).
TEST(Browser, StartsTheOpenerWithoutAShellOrOurDescriptors) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    const auto out = sandbox.Home() / "opened";
    sandbox.WriteScript("xdg-open",
                        "[ -e /proc/$$/fd/200 ] && fd=inherited || fd=closed\n"
                        "[ -t 1 ] && tty=terminal || tty=redirected\n"
                        "printf '%s|%s|%s|%s' \"$#\" \"$1\" $fd $tty > \"$HOME/part\"\n"
                        "mv \"$HOME/part\" \"$HOME/opened\"\n");
    const int held = ::dup2(::open("/dev/null", O_RDONLY), 200);  // without close-on-exec
    ASSERT_EQ(held, 200);

    const std::string url = "http://x/a?b=1&c=$(touch " + sandbox.Home().string() + "/pwned);d";
    EXPECT_TRUE(platform::OpenBrowser(url, "linux").Ok());
    for (int i = 0; i < 500 && !stdfs::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(held);
    EXPECT_EQ(sandbox.ReadFile(out), "1|" + url + "|closed|redirected");
    EXPECT_FALSE(stdfs::exists(sandbox.Home() / "pwned"));

    // "open" is not there: starting it fails, which the sign-in reports as a hint.
    const support::ScopedEnv only_fakes(
        std::map<std::string, std::optional<std::string>>{{"PATH", sandbox.Bin().string()}});
    EXPECT_FALSE(platform::OpenBrowser(url, "darwin").Ok());
}

}  // namespace
