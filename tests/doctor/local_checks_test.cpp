/*
 * Tests the local doctor checks for SSH, Tailscale, mosh and the config file, plus two text
 * helpers they use. Each check is built from an Environment filled with fakes: a FakeRunner that
 * answers scripted commands and records the calls it gets, a port-probe lambda, and installer
 * factories. The tests therefore pin down two things: the CheckResult a check returns, and which
 * commands it ran to reach it. The config tests use the ConfigFiles sandbox and rewrite the file
 * between Run calls on one check object, so each Run reads the disk again.
 */
#include "doctor/local_checks.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doctor/doctor_test_util.hpp"
#include "mosh/mosh.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"
#include "tailscale/tailscale.hpp"

namespace doctor {
namespace {

using namespace std::chrono_literals;

// The cases show how the prefix is handled. A leading "OpenSSH_" is removed, even after leading
// spaces, and the text is cut at the first comma. Text that does not start with that prefix, such
// as ",OpenSSH_9.6p1" or "Sun_SSH_1.1", comes back unchanged. A bare prefix or empty input gives
// "".
TEST(DoctorChecks, SshVersionText) {
    const struct {
        const char* stderr_text;
        const char* version;
    } cases[] = {
        {"OpenSSH_9.6p1, LibreSSL 3.3.6\n", "9.6p1"},
        {"  OpenSSH_for_Windows_8.1p1, LibreSSL 3.0.2", "for_Windows_8.1p1"},
        {",OpenSSH_9.6p1", ",OpenSSH_9.6p1"},
        {"OpenSSH_", ""},
        {"Sun_SSH_1.1", "Sun_SSH_1.1"},
        {"", ""},
    };
    // The streamed input names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(ParseSshVersion(c.stderr_text), c.version) << c.stderr_text;
}

// Modes are rendered like ls output, with a leading '-' for the file type. For example, 0751
// splits into 7 = rwx, 5 = r-x and 1 = --x.
TEST(DoctorChecks, PermissionText) {
    EXPECT_EQ(PermissionString(0644), "-rw-r--r--");
    EXPECT_EQ(PermissionString(0000), "----------");
    EXPECT_EQ(PermissionString(0751), "-rwxr-x--x");
}

// The probe lambda asserts that only loopback is probed, with a 2s timeout. It records each probed
// port and answers with `listening`. The username lambda supplies "sys" for an empty configured
// user.
struct SshCheck : ::testing::Test {
    support::FakeRunner runner;
    std::vector<int> probed;
    bool listening = true;
    Environment MakeEnvironment() {
        return {.runner = &runner,
                .probes = {.check_tcp_port =
                               [this](const std::string& host, int port,
                                      std::chrono::milliseconds timeout) {
                                   EXPECT_EQ(host, "127.0.0.1");
                                   EXPECT_EQ(timeout, 2s);
                                   probed.push_back(port);
                                   return listening;
                               }},
                .username = [] { return std::string("sys"); }};
    }
    // Each call builds a fresh Config and a fresh check, but `probed` and the runner's call log
    // are fixture members, so they accumulate across calls within one test.
    CheckResult Run(std::int64_t port, std::string user = "alice") {
        config::Config settings;
        settings.pc_info.ssh_port = port;
        settings.pc_info.ssh_username = std::move(user);
        return NewSshCheck(settings, MakeEnvironment())->Run();
    }
};

// A port of 0 is probed and reported as 22, so an unset port means the default. tmux is programmed
// but never run, because a closed port ends the check before any command.
TEST_F(SshCheck, DownPortComesFirst) {
    listening = false;
    runner.Program("tmux");
    const CheckResult result = Run(0);
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "SSH service not running on port 22");
    EXPECT_EQ(probed, std::vector<int>{22});
    EXPECT_TRUE(runner.Calls().empty());
    // 70000 is outside the TCP range. It is reported without a probe, which is why `probed` still
    // holds a single entry.
    EXPECT_EQ(Run(70000).message, "SSH service not running on port 70000");
    EXPECT_EQ(probed.size(), 1u);
}

// Only ssh -V is scripted. tmux still counts as missing even though no tmux command appears in the
// call log, and a missing tmux is a warning the check cannot fix.
TEST_F(SshCheck, TmuxMissingAfterTheSshProbe) {
    runner.On("ssh", {"-V"}, {.err = "OpenSSH_9.6p1, LibreSSL 3.3.6", .exit_code = 0});
    const CheckResult result = Run(2222);
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "tmux not installed");
    EXPECT_FALSE(result.fixable);
    EXPECT_EQ(runner.Calls(), std::vector<std::string>{"ssh -V"});
}

// ssh -V exits 255 here, yet its version is still read from stderr, so the exit code does not
// matter for ssh. The second call passes an empty user, which falls back to the username lambda.
TEST_F(SshCheck, MessageWithAndWithoutVersions) {
    runner.On("ssh", {"-V"}, {.err = "OpenSSH_9.6p1, LibreSSL 3.3.6", .exit_code = 255});
    runner.On("tmux", {"-V"}, {.out = "tmux 3.4\n"});
    EXPECT_EQ(Run(22).message, "Port: 22, User: alice | 9.6p1, tmux 3.4");
    EXPECT_EQ(Run(22, "").message, "Port: 22, User: sys | 9.6p1, tmux 3.4");

    // This runner has no ssh and a failing tmux -V. Both versions vanish along with the " | ..."
    // suffix, and the check still reports OK.
    support::FakeRunner bare;
    bare.On("tmux", {"-V"}, {.exit_code = 1});
    Environment e = MakeEnvironment();
    e.runner = &bare;
    config::Config settings;
    settings.pc_info.ssh_port = 22;
    settings.pc_info.ssh_username = "bob";
    const CheckResult result = NewSshCheck(settings, e)->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Port: 22, User: bob");
}

// Each runner scripts one state of `tailscale status --json`. A runner with nothing scripted
// stands for a missing tailscale binary.
TEST(DoctorChecks, Tailscale) {
    support::FakeRunner missing;
    tailscale::Client none(missing);
    CheckResult result = NewTailscaleCheck({.runner = &missing, .tailscale = &none})->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "Tailscale is not installed");

    support::FakeRunner stopped;
    stopped.On("tailscale", {"status", "--json"}, {.out = R"({"BackendState":"Stopped"})"});
    tailscale::Client off(stopped);
    result = NewTailscaleCheck({.runner = &stopped, .tailscale = &off})->Run();
    EXPECT_EQ(result.message, "Tailscale: tailscale service is stopped");

    support::FakeRunner running;
    running.On("tailscale", {"status", "--json"},
               {.out = R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1"]})"});
    // Only the first line of the --version output makes it into the message.
    running.On("tailscale", {"--version"}, {.out = "1.76.1\n  tailscale commit: abc\n"});
    tailscale::Client on(running);
    result = NewTailscaleCheck({.runner = &running, .tailscale = &on})->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Connected (IP: 100.64.0.1), version: 1.76.1");

    // Re-scripting --version to fail on the same runner drops only the version suffix. The
    // connection result stays as it was.
    running.On("tailscale", {"--version"}, {.exit_code = 1});
    result = NewTailscaleCheck({.runner = &running, .tailscale = &on})->Run();
    EXPECT_EQ(result.message, "Connected (IP: 100.64.0.1)");
}

// A check given no Tailscale client asks one over its runner.
TEST(DoctorChecks, AnUnsetTailscaleClientIsOneOverTheRunner) {
    // Only a runner is set. The check still reports the missing binary through a client it builds
    // over that runner.
    support::FakeRunner missing;
    EXPECT_EQ(NewTailscaleCheck({.runner = &missing})->Run().message, "Tailscale is not installed");
}

// mosh is scripted and mosh-server is not, so the install counts as incomplete and fixable. The
// installer is set up as Linux, non-WSL and root, and this runner offers no package manager.
TEST(DoctorChecks, Mosh) {
    support::FakeRunner runner;
    runner.On("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    mosh::Probes probes(runner);
    std::string printed;
    const Environment env{.mosh_installer =
                              [&] {
                                  return mosh::Installer(runner, probes,
                                                         {.os = "linux",
                                                          .is_wsl = [] { return false; },
                                                          .is_root = [] { return true; }});
                              },
                          .out = [&](std::string_view text) { printed += text; }};
    auto check = NewMoshCheck(env);
    CheckResult result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Mosh is not fully installed");
    EXPECT_TRUE(result.fixable);

    // No package manager: the installer's error, wrapped.
    const util::Status fixed = check->Fix();
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().Message(), "auto-install failed: no supported package manager found");
    // A failed fix writes nothing to the out writer.
    EXPECT_EQ(printed, "");

    // Here mosh-server is scripted but exits 1. It then counts as present with an empty version,
    // unlike the unscripted case above.
    support::FakeRunner both;
    both.On("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    both.On("mosh-server", {"--version"}, {.exit_code = 1});
    mosh::Probes present(both);
    result =
        NewMoshCheck({.mosh_installer = [&] { return mosh::Installer(both, present); }})->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Mosh installed (client: 1.4.0, server: )");
}

// One check object goes through four states. First there is no file, which is not fixable. Then a
// 0644 file is fixable, Fix sets it to 0600, and the next Run is OK. Finally, malformed JSON is an
// error carrying the parser's message.
TEST_F(ConfigFiles, ConfigPermissionsAndFormat) {
    auto check = NewConfigCheck(MakeEnvironment());
    CheckResult result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Config file does not exist");
    EXPECT_FALSE(result.fixable);

    Write("{}", 0644);
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Insecure config permissions: -rw-r--r-- (expected 0600)");
    EXPECT_TRUE(result.fixable);
    ASSERT_TRUE(check->Fix());
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Config is normal");

    Write("[1,");
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message,
              "Config format error: failed to parse config file: unexpected end of JSON input");
}

// A file where ~/.vopsel belongs makes every save fail: an error, not a missing file.
TEST_F(ConfigFiles, AFileInPlaceOfTheDirectoryIsAnError) {
    // With a plain file at ~/.vopsel, stat of config.json fails with ENOTDIR. This is reported as
    // an access error that names the full path, not as a missing config.
    sandbox.WriteFile(sandbox.Home() / ".vopsel", "x");
    CheckResult result = NewConfigCheck(MakeEnvironment())->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "Failed to access config: stat " + path + ": not a directory");
    EXPECT_FALSE(result.fixable);
}

// config.json pointing at a FIFO or a folder (or a device such as /dev/null) is no config
// with a wrong mode: it is reported as unreadable, and the fix changes nothing of it.
TEST_F(ConfigFiles, SomethingOtherThanAFileIsUnreadableAndNeverChmodded) {
    // Each case makes `other` a FIFO or a directory and links config.json to it, so the check
    // reaches that node through the symlink.
    const std::string other = (sandbox.Home() / "other").string();
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0666), 0); }},
        {"folder", [&] { std::filesystem::create_directories(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These three lines reset the state left by the previous case before the next one builds
        // its own.
        std::filesystem::remove(path);
        std::filesystem::remove_all(other);
        std::filesystem::create_directories(sandbox.Home() / ".vopsel");
        c.make();
        ::chmod(other.c_str(), 0777);
        std::filesystem::create_symlink(other, path);
        auto check = NewConfigCheck(MakeEnvironment());
        const CheckResult result = check->Run();
        EXPECT_EQ(result.status, CheckStatus::kError);
        EXPECT_EQ(result.message, "Failed to access config: " + path + ": not a regular file");
        EXPECT_FALSE(result.fixable);
        auto fixed = check->Fix();
        // Fix fails with the same not-a-regular-file message that Run reported.
        EXPECT_EQ(fixed ? "" : fixed.error().Message(), path + ": not a regular file");
        EXPECT_EQ(support::ModeOf(other), 0777u);
    }
}

}  // namespace
}  // namespace doctor
