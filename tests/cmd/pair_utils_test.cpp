/*
 * Tests the dependency checks and install help used by pairing, comparing every result with
 * captured standard output printed without colour. FakeSystem answers port probes, program
 * lookups, the package manager, the OS name and root status from plain fields. FakeSystem::Env
 * builds a DepsEnvironment whose lambdas capture the fake by pointer, so a field changed between
 * calls changes later answers without rebuilding. Each port probe is also logged, so tests can
 * assert the host, port and timeout used. ProbeDependencies yields the missing names that
 * PrintInstallHelpForMissing takes, while PrintInstallHelp is called directly for each platform.
 */
#include "cmd/pair_utils.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pkgmgr/pkgmgr.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// Probes answered from sets: which ports listen and which programs are on the search path.
struct FakeSystem {
    // Ports for which the fake TCP check reports a listener; the host and timeout play no part in
    // the answer.
    std::set<int> listening;
    // std::less<> makes the set transparent, so contains can take the string_view handed to
    // command_exists without building a std::string.
    std::set<std::string, std::less<>> programs;
    // Returned as-is by package_manager; the Linux test uses an empty string for the case where no
    // manager is found.
    std::string manager;
    std::string os = "linux";
    bool root = false;
    std::vector<std::string> probes;

    // The lambdas capture this, so the FakeSystem must outlive every environment built from it; os
    // and as_root are copied when Env runs, so set them before calling it.
    DepsEnvironment Env() {
        return DepsEnvironment{
            .check_tcp_port =
                [this](const std::string& host, int port, std::chrono::milliseconds timeout) {
                    probes.push_back(host + ":" + std::to_string(port) + " " +
                                     std::to_string(timeout.count()) + "ms");
                    return listening.contains(port);
                },
            .command_exists = [this](std::string_view name) { return programs.contains(name); },
            .package_manager = [this] { return manager; },
            .os = os,
            .as_root = root,
        };
    }
};

// Runs fn with gtest's stdout capture on and returns what was printed; fn's own result is dropped,
// so tests assign it through a captured reference.
template <typename Fn>
std::string Captured(Fn fn) {
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

class PairUtilsTest : public ::testing::Test {
  protected:
    // Colour is a global setting, so it is switched off before every test; this keeps the expected
    // strings free of escape codes even after ColouredReadyMark turns colour on.
    void SetUp() override { termcolor::SetNoColor(true); }
    FakeSystem system_;
};

// One line per dependency, in the order sshd, mosh, tmux, with sshd judged by probing the
// configured port on the loopback address.
TEST_F(PairUtilsTest, CheckDepsReportsEachDependency) {
    system_.listening = {22};
    system_.programs = {"mosh", "tmux"};
    std::vector<std::string> missing;
    EXPECT_EQ(Captured([&] { missing = *ProbeDependencies(22, system_.Env()); }),
              "  ✓ sshd is ready\n  ✓ mosh is ready\n  ✓ tmux is ready\n");
    EXPECT_TRUE(missing.empty());
    // Exactly one probe is made: the loopback host, port 22, a 2000 ms timeout.
    EXPECT_EQ(system_.probes, std::vector<std::string>{"127.0.0.1:22 2000ms"});
    // With nothing missing, the help prints nothing at all, not even a leading blank line.
    EXPECT_EQ(Captured([&] { PrintInstallHelpForMissing({}, system_.Env()); }), "");

    // sshd listens on 22 while 2222 is configured; tmux is missing.
    system_.programs = {"mosh"};
    // 2222 is not in listening, so sshd counts as not running even though 22 answers.
    EXPECT_EQ(Captured([&] { missing = *ProbeDependencies(2222, system_.Env()); }),
              "  ⚠ sshd is not running\n  ✓ mosh is ready\n  ⚠ tmux is missing\n");
    // Missing names come back in report order, with sshd first.
    EXPECT_EQ(missing, (std::vector<std::string>{"sshd", "tmux"}));

    // A port that cannot exist is not probed at all.
    system_.probes.clear();
    // An immediately invoked lambda swallows the printed lines and still hands back the missing
    // list.
    missing = [&] {
        std::vector<std::string> out;
        Captured([&] { out = *ProbeDependencies(-5, system_.Env()); });
        return out;
    }();
    // A negative port reports sshd as missing without calling check_tcp_port, which is why the
    // cleared probe log stays empty.
    EXPECT_EQ(missing.front(), "sshd");
    EXPECT_TRUE(system_.probes.empty());
}

TEST_F(PairUtilsTest, ColouredReadyMark) {
    // Colour is turned on for this test only; SetUp turns it off again before the next one.
    termcolor::SetNoColor(false);
    EXPECT_EQ(Captured([] {
                  // A ready entry prints a check mark wrapped in escape 32 and reset by escape 0,
                  // followed by the plain "mosh is ready".
                  ReportDependencies({{"mosh", true, "mosh", "mosh is missing"}});
              }),
              "  \x1b[32m✓\x1b[0m mosh is ready\n");
}

// On darwin, the sshd block is the launchctl command plus an alternative, and mosh and tmux get
// one install line per package manager found.
TEST_F(PairUtilsTest, MacOsInstallHelp) {
    system_.os = "darwin";
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    const std::string sshd =
        "  sshd:\n"
        "    sudo launchctl load -w /System/Library/LaunchDaemons/ssh.plist\n"
        "    # alternative: sudo systemsetup -setremotelogin on (requires Full Disk Access)\n";

    // The MacPorts line comes before the Homebrew line for each program, although the set holds
    // "brew" first, so the order is set by the help code.
    system_.programs = {"port", "brew"};
    // PrintInstallHelpForMissing prints a blank line first, then the same blocks that
    // PrintInstallHelp prints.
    EXPECT_EQ(Captured([&] { PrintInstallHelpForMissing(all, system_.Env()); }),
              "\n" + sshd +
                  "  mosh:\n    port install mosh\n    brew install mosh\n"
                  "  tmux:\n    port install tmux\n    brew install tmux\n");

    system_.programs = {"brew"};
    // A name the help does not know, such as "other", prints nothing.
    EXPECT_EQ(Captured([&] {
                  PrintInstallHelp({"mosh", "tmux", "other"}, system_.Env());
              }),
              "  mosh:\n    brew install mosh\n  tmux:\n    brew install tmux\n");
    // With a manager present, the sshd block is the same text as above.
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"sshd"}, system_.Env()); }), sshd);

    // With no manager at all, even a request for sshd yields only the note to install Homebrew or
    // MacPorts first.
    system_.programs = {};
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"sshd"}, system_.Env()); }),
              "  No package manager found. Install Homebrew or MacPorts first:\n"
              "    Homebrew: https://brew.sh\n"
              "    MacPorts: https://www.macports.org/install.php\n");
    system_.programs = {"port"};
    // FindPackageManager reports each manager on its own: with only port on the path, mac_ports is
    // set and homebrew is not.
    EXPECT_TRUE(pkgmgr::FindPackageManager(system_.Env().command_exists).mac_ports);
    EXPECT_FALSE(pkgmgr::FindPackageManager(system_.Env().command_exists).homebrew);
}

// On Linux the commands follow the reported package manager, and sudo is dropped when running as
// root.
TEST_F(PairUtilsTest, LinuxInstallHelpFollowsThePackageManager) {
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    struct Case {
        std::string manager;
        bool root;
        std::string want;
    };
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
        // The streamed manager name and root flag label any failing case in gtest's message.
        EXPECT_EQ(Captured([&] { PrintInstallHelp(all, system_.Env()); }), c.want)
            << c.manager << (c.root ? " as root" : "");
    }
    // Homebrew on Linux does not count: the help is the system's.
    system_.manager = "";
    // When os is linux, brew on the path is ignored and an empty package_manager still counts as
    // none.
    system_.programs = {"brew"};
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"mosh"}, system_.Env()); }),
              "  No supported package manager found. Install these programs: mosh\n");
    // Only unknown names are asked for: no output, not even the no-manager note.
    EXPECT_EQ(Captured([&] { PrintInstallHelp({"other"}, system_.Env()); }), "");
}

}  // namespace
}  // namespace cmd
