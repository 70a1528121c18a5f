// mosh on this machine: the installation through the package managers, and the probes of what
// is present.
#include "mosh/mosh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pkgmgr/pkgmgr.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"

namespace mosh {
namespace {

using support::FakeRunner;
using Calls = std::vector<std::string>;

// Runs the installation and keeps what it printed.
util::Status InstallPrinting(Installer installer, const util::Context& ctx, std::string& printed) {
    // Cleared first because the callback appends; without this, a second run in the same test
    // would add to the first run's text.
    printed.clear();
    // Install hands each piece of its output to the callback instead of writing to stdout.
    return installer.Install(ctx, [&](std::string_view text) { printed += text; });
}

// An installer on a named system with scripted programs; `install` runs it and keeps what
// it printed.
class InstallerTest : public ::testing::Test {
  protected:
    FakeRunner runner_;
    // Must follow runner_, since members are built in declaration order and probes_ is built from
    // runner_.
    Probes probes_{runner_};
    // A Linux host that is neither root nor WSL, unless a test changes it.
    Host host_{.os = "linux", .is_wsl = [] { return false; }, .is_root = [] { return false; }};
    util::Context ctx_;
    std::string printed_;

    // Builds a new Installer from the current runner_, probes_ and host_ each time, so host
    // changes made earlier in a test take effect.
    util::Status Install() { return InstallPrinting({runner_, probes_, host_}, ctx_, printed_); }

    // mosh and mosh-server answer their version probes.
    void MoshInstalled() {
        // Version lines that parse to 1.4.0, matching kVerified.
        runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0 [build mosh-1.4.0]\n"})
            .On("mosh-server", {"--version"}, {.out = "mosh-server (mosh 1.4.0)\n"});
    }

    // A package manager whose installation puts mosh on the path.
    void Installs(const std::string& program) {
        // Version replies are scripted only once this program runs, so mosh shows up on the path
        // only after the package manager has run.
        runner_.OnAny(program,
                      [this](const std::vector<std::string>&, const platform::RunOptions&) {
                          MoshInstalled();
                          return FakeRunner::Reply{.out = "done"};
                      });
    }
};

// The output of a successful verification with 1.4.0 from both probes; the server is reported
// before the client.
constexpr std::string_view kVerified =
    "Verifying installation...\n"
    "mosh server installed: 1.4.0\n"
    "mosh client version: 1.4.0\n"
    "\n";

TEST_F(InstallerTest, AptRunsItsShellLineWithoutASeparateRefresh) {
    // apt alone is present, and its update and install run as one bash line.
    runner_.Program("apt");
    Installs("bash");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_, std::string("Detected package manager: apt\n"
                                    "Installing via apt\n") +
                            std::string(kVerified));
    EXPECT_EQ(runner_.Calls(), (Calls{"bash -c sudo apt update && sudo apt install -y mosh",
                                      "mosh --version", "mosh-server --version"}));
}

TEST_F(InstallerTest, PacmanRefreshesItsListFirst) {
    // pacman precedes zypper in the search order, so pacman is picked.
    runner_.Program("pacman").Program("zypper");
    Installs("sudo");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_, std::string("Detected package manager: pacman\n"
                                    "Updating package list: pacman\n"
                                    "Package list updated: pacman\n"
                                    "Installing via pacman\n") +
                            std::string(kVerified));
    // The refresh runs as its own sudo call, before the install.
    EXPECT_EQ(runner_.Calls(),
              (Calls{"sudo pacman -Sy --noconfirm", "sudo pacman -S --noconfirm mosh",
                     "mosh --version", "mosh-server --version"}));
}

TEST_F(InstallerTest, DnfAndYumSkipTheRefresh) {
    for (const std::string manager : {"dnf", "yum"}) {
        FakeRunner fresh;
        Probes fresh_probes(fresh);
        // apk is present too, but dnf and yum come earlier in the search. No mosh exists, so only
        // the server probe runs.
        fresh.Program(manager).Program("apk").Program("sudo").On("mosh-server", {"--version"},
                                                                 {.out = "1.4.0"});
        ASSERT_TRUE(InstallPrinting({fresh, fresh_probes, host_}, ctx_, printed_)) << manager;
        // The absent client yields only a warning.
        EXPECT_EQ(printed_, "Detected package manager: " + manager + "\nInstalling via " + manager +
                                "\nVerifying installation...\n"
                                "Warning: mosh client not installed\n"
                                "mosh server installed: 1.4.0\n\n");
        // dnf and yum make no refresh call.
        EXPECT_EQ(fresh.Calls(),
                  (Calls{"sudo " + manager + " install -y mosh", "mosh-server --version"}));
    }
}

TEST_F(InstallerTest, AsRootThePackageManagersRunWithoutSudo) {
    // With is_root true, no command carries sudo.
    host_.is_root = [] { return true; };
    runner_.Program("apk");
    Installs("apk");
    ASSERT_TRUE(Install());
    EXPECT_EQ(runner_.Calls(), (Calls{"apk update", "apk add --no-cache mosh", "mosh --version",
                                      "mosh-server --version"}));

    FakeRunner apt;
    Probes apt_probes(apt);
    // Only the first call is checked: the bash line without sudo.
    apt.Program("apt").Program("bash").Program("mosh-server");
    EXPECT_TRUE(InstallPrinting({apt, apt_probes, host_}, ctx_, printed_));
    EXPECT_EQ(apt.Calls().front(), "bash -c apt update && apt install -y mosh");
}

TEST_F(InstallerTest, PackageManagerRunsAreCancelledWithTheCommand) {
    runner_.Program("zypper").Program("mosh-server");
    std::vector<const util::Context*> seen;
    // zypper's refresh and install both go through sudo, and each run's context is recorded.
    runner_.OnAny("sudo", [&](const std::vector<std::string>&, const platform::RunOptions& o) {
        seen.push_back(o.context);
        return FakeRunner::Reply{};
    });
    ASSERT_TRUE(Install());
    // Both runs received the command's context, so cancelling the command reaches the package
    // manager.
    EXPECT_EQ(seen, (std::vector<const util::Context*>{&ctx_, &ctx_}));
}

TEST_F(InstallerTest, FailuresOfThePackageManager) {
    const struct {
        std::string manager;
        FakeRunner::Reply update, install;
        std::string error, output;
    } cases[] = {
        {"apt",
         {},
         {.err = "E: Unable to locate package mosh", .exit_code = 100},
         "failed to install mosh: exit status 100",
         "Detected package manager: apt\nInstalling via apt\n"},
        {"zypper",
         {.exit_code = 4},
         {},
         "failed to update package list: exit status 4",
         "Detected package manager: zypper\nUpdating package list: zypper\n"},
        {"apk",
         {},
         {.exit_code = -1, .error = "signal: killed"},
         "failed to install mosh: signal: killed",
         "Detected package manager: apk\nUpdating package list: apk\n"
         "Package list updated: apk\nInstalling via apk\n"},
    };
    // Replies are scripted on the very lines that pkgmgr builds. Exit codes become "exit status
    // N", and a reply with exit code -1 and an error text reports that text; the expected output
    // shows where each run stopped.
    for (const auto& c : cases) {
        FakeRunner fresh;
        Probes fresh_probes(fresh);
        fresh.Program(c.manager).Program("mosh-server");
        // The package name is passed explicitly. Every manager in the table has an install line,
        // so the result is used unchecked.
        const auto install_line = pkgmgr::InstallCommandLine(c.manager, "mosh", false);
        fresh.On(install_line->program, install_line->args, c.install);
        // apt has no update line, so its update reply goes unused.
        if (const auto update_line = pkgmgr::UpdateCommandLine(c.manager, false)) {
            fresh.On(update_line->program, update_line->args, c.update);
        }
        const util::Status status = InstallPrinting({fresh, fresh_probes, host_}, ctx_, printed_);
        EXPECT_EQ(printed_, c.output) << c.manager;
        ASSERT_FALSE(status) << c.manager;
        EXPECT_EQ(status.error().Message(), c.error);
        // Nothing is verified after a failure.
        for (const auto& call : fresh.Calls()) EXPECT_NE(call, "mosh-server --version");
    }
}

// With nothing on the path, the search fails and nothing is printed.
TEST_F(InstallerTest, NoPackageManager) {
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "no supported package manager found");
    EXPECT_EQ(printed_, "");
}

// WSL overrides darwin: the Linux managers are searched, and no program is run, not even sw_vers.
TEST_F(InstallerTest, WslOnAMacTakesTheLinuxPath) {
    host_.os = "darwin";
    host_.is_wsl = [] { return true; };
    runner_.Program("brew").Program("port").On("sw_vers", {"-productVersion"}, {.out = "15.1"});
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "no supported package manager found");
    EXPECT_TRUE(runner_.Calls().empty());
}

// An unknown OS is reported by name.
TEST_F(InstallerTest, UnsupportedSystem) {
    host_.os = "plan9";
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "unsupported OS: plan9");
}

TEST_F(InstallerTest, VerificationSearchesThePathAfresh) {
    runner_.Program("dnf");
    // An earlier check in this process found no mosh at all.
    EXPECT_EQ(Installer(runner_, probes_, host_).CheckInstallation(util::Context()), InstallInfo{});
    Installs("sudo");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_,
              "Detected package manager: dnf\nInstalling via dnf\n" + std::string(kVerified));
}

TEST_F(InstallerTest, VerificationProbesRunUnderADeadlineOfTheirOwn) {
    runner_.Program("dnf").Program("sudo");
    std::vector<platform::RunOptions> seen;
    auto probe = [&](const std::vector<std::string>&, const platform::RunOptions& options) {
        seen.push_back(options);
        return FakeRunner::Reply{.out = "mosh 1.4.0"};
    };
    runner_.OnAny("mosh", probe).OnAny("mosh-server", probe);
    ASSERT_TRUE(Install());
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& options : seen) {
        EXPECT_EQ(options.context, &ctx_);
        // Each probe keeps the command's context but runs with a finite timeout of at most thirty
        // seconds.
        EXPECT_GT(options.timeout, std::chrono::milliseconds(0));
        EXPECT_LE(options.timeout, std::chrono::seconds(30));
    }
}

// The server is absent after the install, so verification fails and prints nothing past its first
// line.
TEST_F(InstallerTest, ServerStillMissingAfterTheInstallation) {
    runner_.Program("dnf").Program("sudo").On("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "failed to verify mosh-server installation");
    EXPECT_EQ(printed_,
              "Detected package manager: dnf\nInstalling via dnf\nVerifying installation...\n");
}

// A failed server version probe still passes verification, leaving the version blank.
TEST_F(InstallerTest, ServerWithoutVersionStillVerifies) {
    runner_.Program("dnf").Program("sudo").On("mosh-server", {"--version"}, {.exit_code = 1});
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_,
              "Detected package manager: dnf\nInstalling via dnf\nVerifying installation...\n"
              "Warning: mosh client not installed\nmosh server installed: \n\n");
}

TEST(MacOsVersion, MapsReleasesToTheirNumber) {
    const struct {
        std::string output;
        std::optional<int> want;
    } cases[] = {
        {"15.1", 15},
        {"14.6.1", 14},
        {"13.7\n", 13},
        {"11.7.10", 11},
        {"10.15.7", 15},
        {"10.13.6", 13},
        {"10", 10},
        {"10.x", 10},
        {"10.", 10},
        {"+12.0", 12},
        {"+-12.0", std::nullopt},
        {"-", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"beta", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // The same mapping as the macOS install uses, plus bounds: one leading plus is allowed but
    // "+-" and a lone "-" are not, and 2147483647, the largest int, is accepted while one more is
    // rejected.
    for (const auto& c : cases) {
        FakeRunner runner;
        runner.On("sw_vers", {"-productVersion"}, {.out = c.output});
        const auto number = GetMacOsVersionNumber(runner, util::Context());
        if (c.want) {
            ASSERT_TRUE(number) << c.output << ": " << number.error().Message();
            EXPECT_EQ(*number, *c.want) << c.output;
        } else {
            EXPECT_FALSE(number) << c.output;
        }
    }
    FakeRunner failing;
    failing.On("sw_vers", {"-productVersion"}, {.exit_code = 1});
    EXPECT_FALSE(GetMacOsVersionNumber(failing, util::Context()));
}

class MacOsInstall : public InstallerTest {
  protected:
    // Every MacOsInstall test starts on darwin.
    void SetUp() override { host_.os = "darwin"; }
    void MacOs(const std::string& version) {
        runner_.On("sw_vers", {"-productVersion"}, {.out = version});
    }
};

// Release 15 takes Homebrew even with port present.
TEST_F(MacOsInstall, RecentReleaseUsesHomebrew) {
    MacOs("15.1");
    runner_.Program("port");
    Installs("brew");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_, "Detected Homebrew, installing mosh...\n" + std::string(kVerified));
    EXPECT_EQ(runner_.Calls(), (Calls{"sw_vers -productVersion", "brew install mosh",
                                      "mosh --version", "mosh-server --version"}));
}

// Release 13 takes MacPorts even with brew present; the password is requested with sudo -v before
// the piped install.
TEST_F(MacOsInstall, OlderReleaseUsesMacPortsEvenWithHomebrew) {
    MacOs("13.7");
    runner_.Program("brew").Program("port").Program("sudo");
    Installs("bash");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_,
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
    EXPECT_EQ(runner_.Calls(), (Calls{"sw_vers -productVersion", "sudo -v",
                                      "bash -c echo 'y' | sudo port install mosh", "mosh --version",
                                      "mosh-server --version"}));
}

TEST_F(MacOsInstall, MacPortsAsRootNeedsNoPassword) {
    MacOs("12.7");
    host_.is_root = [] { return true; };
    runner_.Program("port");
    Installs("bash");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_,
              "Detected MacPorts, installing mosh...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
    // Index 1 follows the sw_vers call. As root, neither sudo -v nor sudo on the port line is
    // needed.
    EXPECT_EQ(runner_.Calls()[1], "bash -c echo 'y' | port install mosh");
}

// There is no port to fall back on, so brew's failure ends in the manual-install error.
TEST_F(MacOsInstall, FailedHomebrewWithoutMacPortsAsksForAManualInstall) {
    MacOs("14.6.1");
    runner_.On("brew", {"install", "mosh"}, {.err = "Error: no bottle", .exit_code = 1});
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "install mosh manually: https://mosh.org");
    EXPECT_EQ(printed_, "Detected Homebrew, installing mosh...\n");
}

// Release 14 tries Homebrew first and falls back to MacPorts after Homebrew fails.
TEST_F(MacOsInstall, FailedHomebrewFallsBackToMacPorts) {
    MacOs("14.0");
    runner_.On("brew", {"install", "mosh"}, {.exit_code = 1}).Program("port").Program("sudo");
    Installs("bash");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_,
              "Detected Homebrew, installing mosh...\n"
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
}

// The sudo -v failure ends the run before port is called.
TEST_F(MacOsInstall, MacPortsFailures) {
    MacOs("11.7.10");
    runner_.Program("port").On("sudo", {"-v"}, {.exit_code = 1});
    util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "install mosh manually: https://mosh.org");
    EXPECT_EQ(printed_,
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n");
    EXPECT_EQ(runner_.Calls(), (Calls{"sw_vers -productVersion", "sudo -v"}));
}

// Without a readable version, Homebrew is tried; a missing brew returns the runner's error, and
// port is not tried.
TEST_F(MacOsInstall, UnreadableVersionGoesStraightToHomebrew) {
    runner_.Program("port");
    const util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(),
              "failed to install mosh: exec: \"brew\": executable file not found in $PATH");
    EXPECT_EQ(printed_, "Detected Homebrew, installing mosh...\n");
    EXPECT_EQ(runner_.Calls(), (Calls{"sw_vers -productVersion", "brew install mosh"}));
}

class FreeBsdInstall : public InstallerTest {
  protected:
    void SetUp() override { host_.os = "freebsd"; }
};

// Non-root: pkg runs under sudo with the net-im/mosh origin.
TEST_F(FreeBsdInstall, InstallsWithPkgUnderSudo) {
    runner_.Program("pkg");
    Installs("sudo");
    ASSERT_TRUE(Install());
    EXPECT_EQ(printed_, "Installing via pkg...\n" + std::string(kVerified));
    EXPECT_EQ(runner_.Calls().front(), "sudo pkg install -y net-im/mosh");
}

// As root, pkg runs on its own, without sudo.
TEST_F(FreeBsdInstall, AsRootRunsPkgItself) {
    host_.is_root = [] { return true; };
    Installs("pkg");
    ASSERT_TRUE(Install());
    EXPECT_EQ(runner_.Calls().front(), "pkg install -y net-im/mosh");
}

// Checks run in order: sudo, then pkg, then the install's exit status.
TEST_F(FreeBsdInstall, MissingTools) {
    util::Status status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "sudo is required on FreeBSD");
    runner_.Program("sudo");
    status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "pkg is required on FreeBSD");
    runner_.Program("pkg").On("sudo", {"pkg", "install", "-y", "net-im/mosh"}, {.exit_code = 3});
    status = Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "failed to install mosh: exit status 3");
    // Only the last run's text remains, because InstallPrinting clears printed_ first.
    EXPECT_EQ(printed_, "Installing via pkg...\n");
}

// The whole Linux path through real processes: bash runs the apt line, fake sudo and apt
// log their calls, and the installed programs are then found on the real search path.
TEST(InstallerSpawn, AptLineThroughBashAndSudo) {
    support::Sandbox sandbox;
    const auto bin = sandbox.Bin().string();
    // The search path is only the sandbox's bin directory, which is why bash is linked in and
    // chmod is named by absolute path.
    sandbox.SetEnv("PATH", bin);
    std::filesystem::create_symlink("/bin/bash", sandbox.Bin() / "bash");
    // This sudo runs its arguments directly, so each logged sudo call is followed by a log of the
    // apt it started.
    sandbox.WriteScript("sudo", "exec \"$@\"\n");
    // apt writes executable mosh and mosh-server scripts only on install; on update it exits at
    // once.
    sandbox.WriteScript("apt",
                        "[ \"$1\" = install ] || exit 0\n"
                        "printf '#!/bin/sh\\necho \"mosh 1.4.0 [build mosh-1.4.0]\"\\n' > " +
                            bin +
                            "/mosh\n"
                            "printf '#!/bin/sh\\necho \"mosh-server (mosh 1.4.0)\"\\n' > " +
                            bin +
                            "/mosh-server\n"
                            "/bin/chmod 755 " +
                            bin + "/mosh " + bin + "/mosh-server\n");
    const auto env = sandbox.Apply();

    Probes probes(platform::SystemRunner());
    Installer installer(
        platform::SystemRunner(), probes,
        {.os = "linux", .is_wsl = [] { return false; }, .is_root = [] { return false; }});
    const util::Context ctx;
    // Neither program exists before the install.
    EXPECT_EQ(installer.CheckInstallation(ctx), InstallInfo{});
    std::string printed;
    const util::Status status = InstallPrinting(installer, ctx, printed);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(printed,
              "Detected package manager: apt\nInstalling via apt\n" + std::string(kVerified));
    // sudo and apt are logged for the update, then again for the install.
    EXPECT_EQ(sandbox.Calls(), (Calls{"sudo apt update", "apt update", "sudo apt install -y mosh",
                                      "apt install -y mosh"}));
}

// A version probe that hangs is killed when the command is cancelled; the program still
// counts as installed.
TEST(InstallerSpawn, CancellationKillsAHangingVersionProbe) {
    support::Sandbox sandbox;
    // The client probe hangs until the context is cancelled.
    sandbox.WriteScript("mosh", "exec sleep 60\n");
    sandbox.WriteScript("mosh-server", "echo 'mosh-server (mosh 1.4.0)'\n");
    const auto env = sandbox.Apply();

    util::Context ctx;
    // Waits up to 1000 polls of 10 ms for the first logged call, then cancels even if none
    // appeared.
    std::thread canceller([&] {
        // Cancels once the probe has started.
        for (int i = 0; i < 1000 && sandbox.Calls().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ctx.Cancel();
    });
    Probes probes(platform::SystemRunner());
    // The Installer is built without a host; only the presence and version checks run.
    const InstallInfo info = Installer(platform::SystemRunner(), probes).CheckInstallation(ctx);
    canceller.join();
    // Both programs count as present, but neither version was read.
    EXPECT_EQ(info, (InstallInfo{true, true, "", ""}));
    // No mosh-server call was logged, so its probe did not run after the cancellation.
    EXPECT_EQ(sandbox.Calls(), (Calls{"mosh --version"}));
}

TEST(ParseVersion, TakesTheVersionFromTheFirstLine) {
    const struct {
        std::string_view output;
        std::string_view want;
    } cases[] = {
        {"mosh 1.4.0 [build mosh-1.4.0]\nCopyright 2012 Keith Winstein\n", "1.4.0"},
        {"mosh-server (mosh 1.3.2) [build mosh 1.3.2]", "1.3.2"},
        {"mosh\t\t1.3.2", "1.3.2"},
        // The word mosh without a version behind it does not stop the search for one that has.
        {"moshi mosh 2.0.1 (built with mosh 9.9.9)", "2.0.1"},
        {"moshx 7.7.7", "7.7.7"},
        {"release 1.2.3-rc1", "1.2.3"},
        {"10.20.30.40", "10.20.30"},
        {"v 1.2 then 3.4.5", "3.4.5"},
        {"  no version here  \nmosh 1.4.0", "no version here"},
        {"\nmosh 1.4.0", ""},
        {"", ""},
        {"mosh 1.4", "mosh 1.4"},
        {"  1.4.0.\n", "1.4.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseVersion(c.output), c.want) << c.output;
    }
}

// Counts the searches of the path.
class CountingRunner : public FakeRunner {
  public:
    // Counts each search of the path, then delegates the answer to FakeRunner.
    bool Exists(std::string_view name) override {
        ++searches;
        return FakeRunner::Exists(name);
    }
    std::atomic<int> searches = 0;
};

// Probes searches the path once per question and keeps each answer for as long as it lives.
TEST(Probes, AnswersOnceAndKeepsTheAnswerForTheirLifetime) {
    CountingRunner runner;
    runner.Program("zypper");
    Probes probes(runner);

    // Eight rounds of the same three questions cost only the first round's searches: the manager
    // search stops at zypper, the fifth candidate, and the mosh and mosh-server searches make
    // seven.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(probes.PackageManager(), "zypper");
        EXPECT_FALSE(probes.MoshPresent());
        EXPECT_FALSE(probes.MoshServerPresent());
    }
    // dnf apt yum pacman zypper, mosh, mosh-server.
    EXPECT_EQ(runner.searches, 7);

    // Programs added now change nothing for this Probes object, and no new searches are made.
    runner.Program("dnf").Program("mosh").Program("mosh-server");
    EXPECT_EQ(probes.PackageManager(), "zypper");
    EXPECT_FALSE(probes.MoshPresent());
    EXPECT_FALSE(probes.MoshServerPresent());
    EXPECT_EQ(runner.searches, 7);

    // A new Probes searches again and sees the added programs; dnf now comes first.
    Probes fresh(runner);
    EXPECT_EQ(fresh.PackageManager(), "dnf");
    EXPECT_TRUE(fresh.MoshPresent());
    EXPECT_TRUE(fresh.MoshServerPresent());
}

// The Installer here gets no host, which these checks do not need; background_ is a context that
// is never cancelled.
class CheckInstallation : public ::testing::Test {
  protected:
    FakeRunner runner_;
    Probes probes_{runner_};
    Installer installer_{runner_, probes_};
    const util::Context background_;
};

// The client is probed before the server, and each version comes from the first line of its
// output.
TEST_F(CheckInstallation, ProbesClientThenServer) {
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0 [build mosh-1.4.0]\nCopyright\n"})
        .On("mosh-server", {"--version"}, {.out = "mosh-server (mosh 1.3.2)\n"});
    EXPECT_EQ(installer_.CheckInstallation(background_),
              (InstallInfo{true, true, "1.4.0", "1.3.2"}));
    EXPECT_EQ(runner_.Calls(),
              (std::vector<std::string>{"mosh --version", "mosh-server --version"}));
}

// A non-zero exit or a runner error leaves the version empty, even when the output holds one; the
// program still counts as present.
TEST_F(CheckInstallation, FailedProbeLeavesTheVersionEmpty) {
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0", .exit_code = 1})
        .On("mosh-server", {"--version"}, {.error = "signal: killed"});
    EXPECT_EQ(installer_.CheckInstallation(background_), (InstallInfo{true, true, "", ""}));
}

// A version printed on stderr is read too; mosh, never scripted, stays absent.
TEST_F(CheckInstallation, VersionOnStderrCounts) {
    runner_.On("mosh-server", {"--version"}, {.err = "mosh-server 1.3.0\n"});
    EXPECT_EQ(installer_.CheckInstallation(background_), (InstallInfo{false, true, "", "1.3.0"}));
}

// Absent programs are not run at all.
TEST_F(CheckInstallation, NothingRunsForAbsentPrograms) {
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(CheckInstallation, ProbesRunUnderTheCallersContext) {
    util::Context ctx;
    std::vector<const util::Context*> seen;
    auto handler = [&](const std::vector<std::string>&, const platform::RunOptions& options) {
        seen.push_back(options.context);
        // What the runner reports for a child killed on cancellation.
        return FakeRunner::Reply{.out = "mosh 1.4.0", .error = "signal: killed"};
    };
    runner_.OnAny("mosh", handler).OnAny("mosh-server", handler);
    // The context is already cancelled, yet both probes are still handed to the runner with it;
    // the killed reply leaves both versions empty.
    ctx.Cancel();
    EXPECT_EQ(installer_.CheckInstallation(ctx), (InstallInfo{true, true, "", ""}));
    EXPECT_EQ(seen, (std::vector<const util::Context*>{&ctx, &ctx}));
}

// probes_ keeps the first check's presence answers, so programs scripted afterwards still read as
// absent and are not run.
TEST_F(CheckInstallation, LaterChecksKeepTheFirstPresence) {
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0"}).Program("mosh-server");
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    EXPECT_TRUE(runner_.Calls().empty());
}

}  // namespace
}  // namespace mosh
