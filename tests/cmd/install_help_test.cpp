/*
 * Tests the install hints printed for missing dependencies, with FakeSystem deciding the OS, root
 * rights, the reported package manager and which programs exist. On macOS a hint line is printed
 * for each of MacPorts and Homebrew found, and sshd gets fixed launchctl steps; on Linux the hints
 * follow the reported manager, with sudo unless running as root. Unknown names print nothing.
 */
#include "cmd/install_help.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/fake_system.hpp"
#include "pkgmgr/pkgmgr.hpp"
#include "support/sandbox.hpp"

namespace cmd {
namespace {

using InstallHelpTest = FakeSystemTest;

TEST_F(InstallHelpTest, MacOsInstallHelp) {
    system_.os = "darwin";
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    const std::string sshd =
        "  sshd:\n"
        "    sudo launchctl load -w /System/Library/LaunchDaemons/ssh.plist\n"
        "    # alternative: sudo systemsetup -setremotelogin on (requires Full Disk Access)\n";

    // MacPorts is listed before Homebrew; the ForMissing form starts with a blank line.
    system_.programs = {"port", "brew"};
    EXPECT_EQ(Captured([&] { PrintInstallHelpForMissing(all, system_.Environment()); }),
              "\n" + sshd +
                  "  mosh:\n    port install mosh\n    brew install mosh\n"
                  "  tmux:\n    port install tmux\n    brew install tmux\n");

    system_.programs = {"brew"};
    EXPECT_EQ(Captured([&] {
                  PrintInstallHelp({"mosh", "tmux", "other"}, system_.Environment());
              }),
              "  mosh:\n    brew install mosh\n  tmux:\n    brew install tmux\n");
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"sshd"}, system_.Environment()); }), sshd);

    // Without any manager even the sshd block gives way to the setup pointer.
    system_.programs = {};
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"sshd"}, system_.Environment()); }),
              "  No package manager found. Install Homebrew or MacPorts first:\n"
              "    Homebrew: https://brew.sh\n"
              "    MacPorts: https://www.macports.org/install.php\n");
    system_.programs = {"port"};
    EXPECT_TRUE(pkgmgr::FindPackageManager(system_.Environment().probes.command_exists).mac_ports);
    EXPECT_FALSE(pkgmgr::FindPackageManager(system_.Environment().probes.command_exists).homebrew);
}

TEST_F(InstallHelpTest, LinuxInstallHelpFollowsThePackageManager) {
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    struct Case {
        std::string manager;
        bool root;
        std::string want;
    };
    // Each manager has its own commands and service steps; with no manager the names are joined
    // with commas instead.
    const Case cases[] = {
        {"apt", false,
         "  sshd:\n    sudo apt install openssh-server\n    sudo systemctl enable --now ssh\n"
         "  mosh:\n    sudo apt install mosh\n  tmux:\n    sudo apt install tmux\n"},
        {"apt", true,
         "  sshd:\n    apt install openssh-server\n    systemctl enable --now ssh\n"
         "  mosh:\n    apt install mosh\n  tmux:\n    apt install tmux\n"},
        {"dnf", false,
         "  sshd:\n    sudo dnf install openssh-server\n    sudo systemctl enable --now sshd\n"
         "  mosh:\n    sudo dnf install mosh\n  tmux:\n    sudo dnf install tmux\n"},
        {"apk", false,
         "  sshd:\n    sudo apk add openssh\n    sudo rc-update add sshd\n"
         "    sudo rc-service sshd start\n"
         "  mosh:\n    sudo apk add mosh\n  tmux:\n    sudo apk add tmux\n"},
        {"", false,
         "  No supported package manager found. Install these programs: sshd, mosh, "
         "tmux\n"},
    };
    for (const Case& c : cases) {
        system_.manager = c.manager;
        system_.root = c.root;
        EXPECT_EQ(Captured([&] { PrintInstallHelp(all, system_.Environment()); }), c.want)
            << c.manager << (c.root ? " as root" : "");
    }
    // Homebrew on Linux does not count: the help is the system's.
    system_.manager = "";
    system_.programs = {"brew"};
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"mosh"}, system_.Environment()); }),
              "  No supported package manager found. Install these programs: mosh\n");
    // An unknown name, or an empty list even through ForMissing, prints nothing.
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"other"}, system_.Environment()); }), "");
    EXPECT_EQ(Captured([&] { PrintInstallHelpForMissing({}, system_.Environment()); }), "");
}

// Probes left unset search the path as the system's runner does.
TEST(InstallHelp, UnsetProbesSearchThePath) {
    // PATH is narrowed to the sandbox's bin, where an empty script named brew is written; the
    // environment sets only the OS, so the default probes must find brew there.
    support::Sandbox sandbox;
    sandbox.SetEnv("PATH", sandbox.Bin().string());
    const support::ScopedEnv scoped = sandbox.Apply();
    sandbox.WriteScript("brew", "");
    termcolor::SetNoColor(true);
    EXPECT_EQ(Captured([] { PrintInstallHelp({"mosh"}, {.os = "darwin"}); }),
              "  mosh:\n    brew install mosh\n");
}

}  // namespace
}  // namespace cmd
