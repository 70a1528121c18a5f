/*
 * Tests an Installer that picks a package manager for the host system, runs it through a runner,
 * and then checks mosh and mosh-server with version probes. Most tests use a FakeRunner, which
 * records each command line and returns scripted replies, together with a Probes built on that
 * runner and a Host that gives the OS name and the WSL and root checks. installPrinting captures
 * stdout, so the printed progress can be compared exactly. The Installs helper makes the version
 * probes answer only after the package manager has run, so a test sees the whole
 * install-then-verify sequence. The InstallerSpawn tests run real processes from a Sandbox
 * instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mosh/mosh.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"

namespace mosh {
namespace {

using support::FakeRunner;
using Calls = std::vector<std::string>;

// Runs the installation and keeps what it printed.
util::Status installPrinting(Installer installer, const util::Context& ctx, std::string& printed) {
    ::testing::internal::CaptureStdout();
    // Stdout capture has to start before Install and end right after it, so printed holds exactly
    // this run's output; each call replaces printed rather than adding to it.
    util::Status status = installer.Install(ctx);
    printed = ::testing::internal::GetCapturedStdout();
    return status;
}

// An installer on a named system with scripted programs; `install` runs it and keeps what
// it printed.
class InstallerTest : public ::testing::Test {
  protected:
    FakeRunner runner;
    // Built from runner, so it must stay declared after runner because members are initialized in
    // declaration order; every install in the fixture shares this Probes object.
    Probes probes{runner};
    // Defaults to a Linux host that is neither WSL nor root; tests reassign os or the lambdas
    // before calling install, and install reads host on each call.
    Host host{.os = "linux", .is_wsl = [] { return false; }, .is_root = [] { return false; }};
    util::Context ctx;
    std::string printed;

    // Builds a new Installer on every call from the fixture's runner, probes and host, so a test
    // can install several times after changing the scripted programs.
    util::Status install() { return installPrinting({runner, probes, host}, ctx, printed); }

    // mosh and mosh-server answer their version probes.
    void moshInstalled() {
        // Both outputs parse to 1.4.0, the version that kVerified expects for both programs.
        runner.on("mosh", {"--version"}, {.out = "mosh 1.4.0 [build mosh-1.4.0]\n"})
            .on("mosh-server", {"--version"}, {.out = "mosh-server (mosh 1.4.0)\n"});
    }

    // A package manager whose installation puts mosh on the path.
    void installs(const std::string& program) {
        // Answers any arguments given to the program. The probes are scripted only inside the
        // handler, so mosh and mosh-server answer only after the package manager has run, the way
        // a real installation behaves.
        runner.onAny(program, [this](const std::vector<std::string>&, const platform::RunOptions&) {
            moshInstalled();
            return FakeRunner::Reply{.out = "done"};
        });
    }
};

// What a verification prints when both probes report 1.4.0: the server line comes before the
// client line, and a blank line ends the block.
constexpr std::string_view kVerified =
    "Verifying installation...\n"
    "mosh server installed: 1.4.0\n"
    "mosh client version: 1.4.0\n"
    "\n";

// apt gets a single bash -c line that chains update and install, so no update call of its own is
// recorded.
TEST_F(InstallerTest, AptRunsItsShellLineWithoutASeparateRefresh) {
    runner.program("apt");
    installs("bash");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed, std::string("Detected package manager: apt\n"
                                   "Installing via apt\n") +
                           std::string(kVerified));
    EXPECT_EQ(runner.calls(), (Calls{"bash -c sudo apt update && sudo apt install -y mosh",
                                     "mosh --version", "mosh-server --version"}));
}

TEST_F(InstallerTest, PacmanRefreshesItsListFirst) {
    // Both pacman and zypper are present; pacman wins because it comes earlier in the search
    // order.
    runner.program("pacman").program("zypper");
    installs("sudo");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed, std::string("Detected package manager: pacman\n"
                                   "Updating package list: pacman\n"
                                   "Package list updated: pacman\n"
                                   "Installing via pacman\n") +
                           std::string(kVerified));
    // pacman's refresh and install are two separate sudo calls, and the refresh comes first.
    EXPECT_EQ(runner.calls(),
              (Calls{"sudo pacman -Sy --noconfirm", "sudo pacman -S --noconfirm mosh",
                     "mosh --version", "mosh-server --version"}));
}

TEST_F(InstallerTest, DnfAndYumSkipTheRefresh) {
    // Each literal becomes a std::string so it can be concatenated into the expected output below.
    for (const std::string manager : {"dnf", "yum"}) {
        FakeRunner fresh;
        Probes fresh_probes(fresh);
        // A fresh runner for each manager keeps calls and presence from leaking between
        // iterations. apk is present too, but dnf and yum are found first. sudo has no handler, so
        // its call gets the default reply, and only mosh-server answers a version probe.
        fresh.program(manager).program("apk").program("sudo").on("mosh-server", {"--version"},
                                                                 {.out = "1.4.0"});
        ASSERT_TRUE(installPrinting({fresh, fresh_probes, host}, ctx, printed)) << manager;
        // A missing client is only a warning, printed before the server line; a missing server
        // fails the installation instead.
        EXPECT_EQ(printed, "Detected package manager: " + manager + "\nInstalling via " + manager +
                               "\nVerifying installation...\n"
                               "Warning: mosh client not installed\n"
                               "mosh server installed: 1.4.0\n\n");
        // There is no update call, and no mosh probe because mosh is absent from the path.
        EXPECT_EQ(fresh.calls(),
                  (Calls{"sudo " + manager + " install -y mosh", "mosh-server --version"}));
    }
}

TEST_F(InstallerTest, AsRootThePackageManagersRunWithoutSudo) {
    // As root, every command below runs without the sudo prefix.
    host.is_root = [] { return true; };
    runner.program("apk");
    installs("apk");
    ASSERT_TRUE(install());
    // apk refreshes its index in a separate call before adding the package.
    EXPECT_EQ(runner.calls(), (Calls{"apk update", "apk add --no-cache mosh", "mosh --version",
                                     "mosh-server --version"}));

    FakeRunner apt;
    Probes apt_probes(apt);
    // mosh-server is present with no scripted reply, so verification passes with an empty server
    // version; only the first command line is checked here.
    apt.program("apt").program("bash").program("mosh-server");
    EXPECT_TRUE(installPrinting({apt, apt_probes, host}, ctx, printed));
    EXPECT_EQ(apt.calls().front(), "bash -c apt update && apt install -y mosh");
}

// zypper refreshes and installs, both through sudo, and the handler records the context that each
// run received.
TEST_F(InstallerTest, PackageManagerRunsAreCancelledWithTheCommand) {
    runner.program("zypper").program("mosh-server");
    std::vector<const util::Context*> seen;
    runner.onAny("sudo", [&](const std::vector<std::string>&, const platform::RunOptions& o) {
        seen.push_back(o.context);
        return FakeRunner::Reply{};
    });
    ASSERT_TRUE(install());
    // Both runs carry a pointer to the command's own context, so cancelling the command reaches
    // the package manager too.
    EXPECT_EQ(seen, (std::vector<const util::Context*>{&ctx, &ctx}));
}

TEST_F(InstallerTest, FailuresOfThePackageManager) {
    // Each case scripts replies for the exact lines that UpdateCommandLine and InstallCommandLine
    // build, so the test follows whatever line the installer uses. A non-zero exit code becomes
    // "exit status N", and a reply with exit code -1 and an error text reports that text. The
    // expected output shows how far each run got: zypper stops right after announcing its update,
    // while apt, with no separate refresh, fails at its only step.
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
    for (const auto& c : cases) {
        FakeRunner fresh;
        Probes fresh_probes(fresh);
        fresh.program(c.manager).program("mosh-server");
        // Used unchecked because every manager in the table has an install line; non-root, so the
        // lines carry sudo wherever the manager uses it.
        const auto install_line = InstallCommandLine(c.manager, false);
        fresh.on(install_line->program, install_line->args, c.install);
        // Only managers with a separate refresh step get an update line; for apt the update reply
        // stays unused.
        if (const auto update_line = UpdateCommandLine(c.manager, false)) {
            fresh.on(update_line->program, update_line->args, c.update);
        }
        const util::Status status = installPrinting({fresh, fresh_probes, host}, ctx, printed);
        EXPECT_EQ(printed, c.output) << c.manager;
        // ASSERT_FALSE ends the whole test at the first case that unexpectedly succeeds, so the
        // later cases do not run.
        ASSERT_FALSE(status) << c.manager;
        EXPECT_EQ(status.error().message(), c.error);
        // Nothing is verified after a failure.
        for (const auto& call : fresh.calls()) EXPECT_NE(call, "mosh-server --version");
    }
}

// The default fixture has no programs at all, so the search for a manager fails before anything is
// printed.
TEST_F(InstallerTest, NoPackageManager) {
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "no supported package manager found");
    EXPECT_EQ(printed, "");
}

// WSL takes precedence over the darwin name: the Linux managers are searched, none is present, and
// sw_vers, brew and port are never run.
TEST_F(InstallerTest, WslOnAMacTakesTheLinuxPath) {
    host.os = "darwin";
    host.is_wsl = [] { return true; };
    runner.program("brew").program("port").on("sw_vers", {"-productVersion"}, {.out = "15.1"});
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "no supported package manager found");
    EXPECT_TRUE(runner.calls().empty());
}

// An OS name the installer does not know is rejected, with that name in the message.
TEST_F(InstallerTest, UnsupportedSystem) {
    host.os = "plan9";
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "unsupported OS: plan9");
}

// The check below goes through the same probes that install uses. Verification still finds both
// programs afterwards, so it cannot rely on the presence answers remembered from that first check.
TEST_F(InstallerTest, VerificationSearchesThePathAfresh) {
    runner.program("dnf");
    // An earlier check in this process found no mosh at all.
    EXPECT_EQ(Installer(runner, probes, host).CheckInstallation(), InstallInfo{});
    installs("sudo");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed,
              "Detected package manager: dnf\nInstalling via dnf\n" + std::string(kVerified));
}

// sudo has no handler, so the install succeeds with the default reply; the probe lambda records
// the options of each version probe.
TEST_F(InstallerTest, VerificationProbesRunUnderADeadlineOfTheirOwn) {
    runner.program("dnf").program("sudo");
    std::vector<platform::RunOptions> seen;
    auto probe = [&](const std::vector<std::string>&, const platform::RunOptions& options) {
        seen.push_back(options);
        return FakeRunner::Reply{.out = "mosh 1.4.0"};
    };
    runner.onAny("mosh", probe).onAny("mosh-server", probe);
    ASSERT_TRUE(install());
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& options : seen) {
        EXPECT_EQ(options.context, &ctx);
        EXPECT_GT(options.timeout, std::chrono::milliseconds(0));
        // Each probe keeps the command's context but gets a finite timeout, checked here to be
        // above zero and at most thirty seconds.
        EXPECT_LE(options.timeout, std::chrono::seconds(30));
    }
}

// Only the client is scripted. A server that is still absent after the install is an error, and
// nothing past the verifying line is printed.
TEST_F(InstallerTest, ServerStillMissingAfterTheInstallation) {
    runner.program("dnf").program("sudo").on("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "failed to verify mosh-server installation");
    EXPECT_EQ(printed,
              "Detected package manager: dnf\nInstalling via dnf\nVerifying installation...\n");
}

// A version probe that exits with status 1 still counts as installed, with an empty version after
// the colon.
TEST_F(InstallerTest, ServerWithoutVersionStillVerifies) {
    runner.program("dnf").program("sudo").on("mosh-server", {"--version"}, {.exit_code = 1});
    ASSERT_TRUE(install());
    EXPECT_EQ(printed,
              "Detected package manager: dnf\nInstalling via dnf\nVerifying installation...\n"
              "Warning: mosh client not installed\nmosh server installed: \n\n");
}

TEST(MacOSVersion, MapsReleasesToTheirNumber) {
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
        {"beta", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // Each case gets its own runner, so only that case's output is scripted.
    for (const auto& c : cases) {
        FakeRunner runner;
        runner.on("sw_vers", {"-productVersion"}, {.out = c.output});
        const auto number = getMacOSVersionNumber(runner, util::Context());
        if (c.want) {
            ASSERT_TRUE(number) << c.output << ": " << number.error().message();
            EXPECT_EQ(*number, *c.want) << c.output;
        } else {
            EXPECT_FALSE(number) << c.output;
        }
    }
    FakeRunner failing;
    failing.on("sw_vers", {"-productVersion"}, {.exit_code = 1});
    EXPECT_FALSE(getMacOSVersionNumber(failing, util::Context()));
}

class MacOSInstall : public InstallerTest {
  protected:
    // Runs after the fixture's members are built and before the test body, so every test in this
    // fixture starts on darwin.
    void SetUp() override { host.os = "darwin"; }
    void macOS(const std::string& version) {
        runner.on("sw_vers", {"-productVersion"}, {.out = version});
    }
};

// Release 15 uses Homebrew, and port being present does not change that; sw_vers runs first.
TEST_F(MacOSInstall, RecentReleaseUsesHomebrew) {
    macOS("15.1");
    runner.program("port");
    installs("brew");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed, "Detected Homebrew, installing mosh...\n" + std::string(kVerified));
    EXPECT_EQ(runner.calls(), (Calls{"sw_vers -productVersion", "brew install mosh",
                                     "mosh --version", "mosh-server --version"}));
}

// Release 13 is below the Homebrew range, so MacPorts is used even though brew is present. sudo -v
// asks for the password before the install, and the install runs through bash so that a y can be
// piped into port.
TEST_F(MacOSInstall, OlderReleaseUsesMacPortsEvenWithHomebrew) {
    macOS("13.7");
    runner.program("brew").program("port").program("sudo");
    installs("bash");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed,
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
    EXPECT_EQ(runner.calls(), (Calls{"sw_vers -productVersion", "sudo -v",
                                     "bash -c echo 'y' | sudo port install mosh", "mosh --version",
                                     "mosh-server --version"}));
}

// As root there is no sudo -v call and no password message; calls()[1] is the install because
// calls()[0] is sw_vers.
TEST_F(MacOSInstall, MacPortsAsRootNeedsNoPassword) {
    macOS("12.7");
    host.is_root = [] { return true; };
    runner.program("port");
    installs("bash");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed,
              "Detected MacPorts, installing mosh...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
    EXPECT_EQ(runner.calls()[1], "bash -c echo 'y' | port install mosh");
}

// brew fails and there is no port on the path, so the error asks for a manual install; brew's own
// error text is neither printed nor returned.
TEST_F(MacOSInstall, FailedHomebrewWithoutMacPortsAsksForAManualInstall) {
    macOS("14.6.1");
    runner.on("brew", {"install", "mosh"}, {.err = "Error: no bottle", .exit_code = 1});
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "install mosh manually: https://mosh.org");
    EXPECT_EQ(printed, "Detected Homebrew, installing mosh...\n");
}

// Release 14 tries Homebrew first; after it fails, the installer falls back to MacPorts, which
// succeeds here.
TEST_F(MacOSInstall, FailedHomebrewFallsBackToMacPorts) {
    macOS("14.0");
    runner.on("brew", {"install", "mosh"}, {.exit_code = 1}).program("port").program("sudo");
    installs("bash");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed,
              "Detected Homebrew, installing mosh...\n"
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n"
              "Installing mosh via MacPorts...\n" +
                  std::string(kVerified));
}

// A failed sudo -v stops MacPorts before the install line runs and gives the manual-install error.
TEST_F(MacOSInstall, MacPortsFailures) {
    macOS("11.7.10");
    runner.program("port").on("sudo", {"-v"}, {.exit_code = 1});
    util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "install mosh manually: https://mosh.org");
    EXPECT_EQ(printed,
              "Detected MacPorts, installing mosh...\n"
              "Sudo password required for MacPorts...\n");
    EXPECT_EQ(runner.calls(), (Calls{"sw_vers -productVersion", "sudo -v"}));
}

// sw_vers has no scripted reply, so the version is unreadable and Homebrew is tried even though
// only port exists. The runner's not-found error comes back inside the install message, and port
// is not tried.
TEST_F(MacOSInstall, UnreadableVersionGoesStraightToHomebrew) {
    runner.program("port");
    const util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "failed to install mosh: exec: \"brew\": executable file not found in $PATH");
    EXPECT_EQ(printed, "Detected Homebrew, installing mosh...\n");
    EXPECT_EQ(runner.calls(), (Calls{"sw_vers -productVersion", "brew install mosh"}));
}

class FreeBSDInstall : public InstallerTest {
  protected:
    void SetUp() override { host.os = "freebsd"; }
};

TEST_F(FreeBSDInstall, InstallsWithPkgUnderSudo) {
    runner.program("pkg");
    installs("sudo");
    ASSERT_TRUE(install());
    EXPECT_EQ(printed, "Installing via pkg...\n" + std::string(kVerified));
    // Non-root installs run pkg under sudo with the net-im/mosh origin.
    EXPECT_EQ(runner.calls().front(), "sudo pkg install -y net-im/mosh");
}

TEST_F(FreeBSDInstall, AsRootRunsPkgItself) {
    host.is_root = [] { return true; };
    installs("pkg");
    ASSERT_TRUE(install());
    EXPECT_EQ(runner.calls().front(), "pkg install -y net-im/mosh");
}

// Requirements are checked in order: sudo first, then pkg, then the result of the install itself.
TEST_F(FreeBSDInstall, MissingTools) {
    util::Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "sudo is required on FreeBSD");
    runner.program("sudo");
    status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "pkg is required on FreeBSD");
    runner.program("pkg").on("sudo", {"pkg", "install", "-y", "net-im/mosh"}, {.exit_code = 3});
    status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "failed to install mosh: exit status 3");
    // printed holds only the last run's output, because installPrinting replaces it on each call.
    EXPECT_EQ(printed, "Installing via pkg...\n");
}

// The whole Linux path through real processes: bash runs the apt line, fake sudo and apt
// log their calls, and the installed programs are then found on the real search path.
TEST(InstallerSpawn, AptLineThroughBashAndSudo) {
    support::Sandbox sandbox;
    const auto bin = sandbox.bin().string();
    // PATH holds only the sandbox's bin directory, so every program must be placed there: bash is
    // linked in, and chmod is called by absolute path.
    sandbox.setEnv("PATH", bin);
    std::filesystem::create_symlink("/bin/bash", sandbox.bin() / "bash");
    // This fake sudo just executes its arguments, so each logged sudo call is followed by a log of
    // the program it ran.
    sandbox.writeScript("sudo", "exec \"$@\"\n");
    // apt does nothing except on install, where it writes executable mosh and mosh-server scripts
    // into bin, so they appear only after the install step.
    sandbox.writeScript("apt",
                        "[ \"$1\" = install ] || exit 0\n"
                        "printf '#!/bin/sh\\necho \"mosh 1.4.0 [build mosh-1.4.0]\"\\n' > " +
                            bin +
                            "/mosh\n"
                            "printf '#!/bin/sh\\necho \"mosh-server (mosh 1.4.0)\"\\n' > " +
                            bin +
                            "/mosh-server\n"
                            "/bin/chmod 755 " +
                            bin + "/mosh " + bin + "/mosh-server\n");
    const auto env = sandbox.apply();

    Probes probes(platform::SystemRunner());
    Installer installer(
        platform::SystemRunner(), probes,
        {.os = "linux", .is_wsl = [] { return false; }, .is_root = [] { return false; }});
    // Before the install, neither program is on the path.
    EXPECT_EQ(installer.CheckInstallation(), InstallInfo{});
    const util::Context ctx;
    std::string printed;
    const util::Status status = installPrinting(installer, ctx, printed);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(printed,
              "Detected package manager: apt\nInstalling via apt\n" + std::string(kVerified));
    // Each sudo call is logged, then the apt it executes: first the update, then the install.
    EXPECT_EQ(sandbox.calls(), (Calls{"sudo apt update", "apt update", "sudo apt install -y mosh",
                                      "apt install -y mosh"}));
}

// A version probe that hangs is killed when the command is cancelled; the program still
// counts as installed.
TEST(InstallerSpawn, CancellationKillsAHangingVersionProbe) {
    support::Sandbox sandbox;
    // mosh hangs, so its version probe returns only once the context is cancelled.
    sandbox.writeScript("mosh", "exec sleep 60\n");
    sandbox.writeScript("mosh-server", "echo 'mosh-server (mosh 1.4.0)'\n");
    const auto env = sandbox.apply();

    util::Context ctx;
    // Polls up to 1000 times at 10 ms, about ten seconds, for the first logged call, then cancels;
    // if no call appears, it cancels anyway.
    std::thread canceller([&] {
        // Cancels once the probe has started.
        for (int i = 0; i < 1000 && sandbox.calls().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ctx.cancel();
    });
    Probes probes(platform::SystemRunner());
    const InstallInfo info =
        Installer(platform::SystemRunner(), probes).CheckInstallationWithContext(ctx);
    canceller.join();
    // Both programs count as present, but neither probe produced a version.
    EXPECT_EQ(info, (InstallInfo{true, true, "", ""}));
    // Only the hanging probe was logged; no mosh-server call appears after the cancellation.
    EXPECT_EQ(sandbox.calls(), (Calls{"mosh --version"}));
}

}  // namespace
}  // namespace mosh
