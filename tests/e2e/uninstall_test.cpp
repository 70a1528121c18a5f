// `vopsel uninstall` run by a user: the built binary with a temporary HOME, answered at its
// question through a pipe or a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/settings_test_util.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace e2etest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `vopsel uninstall`: its question, what it removes and what it leaves.
struct Uninstall {
    support::Sandbox sandbox;

    Uninstall() {
        sandbox.WriteFile(".vopsel/config.json", ConfigJson(22), 0600);
        sandbox.WriteFile(".vopsel/machine-id", kMachineId, 0600);
    }

    support::RunResult Run(const std::string& input, bool pty = false) const {
        return support::RunBinary(sandbox,
                                  {.args = {"uninstall"}, .stdin_text = input, .pty = pty});
    }
};

constexpr char kQuestion[] =
    "Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: ";

std::string RemovedOutput(const std::string& warnings = "") {
    return std::string(kQuestion) + "Removing notification hooks...\n" + warnings +
           "Deleting config files...\n✓ vopsel uninstalled\n\nNote: You need to manually delete "
           "the binary:\n  rm " +
           kBuiltBinary + "\n";
}

TEST(UninstallCommand, ProceedsOnlyOnYes) {
    for (const char* answer : {"y\n", "Y\n", "YES\n", "  yes \t\n", "yes", "y\u00A0\n"}) {
        Uninstall home;
        const auto run = home.Run(answer);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, RemovedOutput()) << answer;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists(home.sandbox.Home() / ".vopsel")) << answer;
    }
    for (const char* answer : {"n\n", "no\n", "yes please\n", "\n", "yep\n", ""}) {
        Uninstall home;
        const auto run = home.Run(answer);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, std::string(kQuestion) + "Cancelled\n") << answer;
        EXPECT_TRUE(fs::exists(home.sandbox.Home() / ".vopsel/config.json")) << answer;
    }
    // At a terminal the answer ends with Enter; only the first line is read.
    Uninstall home;
    EXPECT_EQ(home.Run("Yes\nno\n", true).out, RemovedOutput());
}

// SIGINT or SIGTERM at the question is a no: nothing is removed and the command ends.
TEST(UninstallCommand, ASignalAtTheQuestionCancels) {
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        Uninstall home;
        support::Process uninstall(home.sandbox, {.args = {"uninstall"}, .pty = true});
        ASSERT_TRUE(uninstall.WaitForOutput(kQuestion, 20s)) << uninstall.Out();
        uninstall.Signal(signo);
        const support::RunResult run = uninstall.Wait();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, std::string(kQuestion) + "\nCancelled\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::exists(home.sandbox.Home() / ".vopsel/config.json"));
    }
}

// Started with its input closed, the question reads the end of the input at once: a no.
TEST(UninstallCommand, AClosedInputIsTheEndOfTheAnswer) {
    Uninstall home;
    const auto run = support::RunBinary(
        home.sandbox, {.args = {"-c", R"("$0" uninstall <&-; echo "exit $?")", VOPSEL_BINARY},
                       .timeout = 10s,
                       .program = "/bin/sh"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, std::string(kQuestion) + "Cancelled\nexit 0\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(home.sandbox.Home() / ".vopsel/config.json"));
    EXPECT_TRUE(fs::exists(home.sandbox.Home() / ".vopsel/machine-id"));
}

TEST(UninstallCommand, RemovesOnlyTheToolsOwnHooks) {
    Uninstall home;
    const std::string ours = kBuiltBinary + " notify hook --tool=claude --event=stop";
    home.sandbox.WriteFile(
        ".claude/settings.json",
        R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + ours +
            R"("}]},{"hooks":[{"type":"command","command":"say done"}]}]}})");
    const auto run = home.Run("y\n");
    EXPECT_EQ(run.out, RemovedOutput());
    const std::string settings = home.sandbox.ReadFile(".claude/settings.json");
    EXPECT_EQ(settings.find("notify hook"), std::string::npos) << settings;
    EXPECT_NE(settings.find("say done"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"opus\""), std::string::npos) << settings;
}

TEST(UninstallCommand, AFailureToRemoveHooksStopsNothing) {
    Uninstall home;
    home.sandbox.WriteFile(".claude/settings.json", "{not json");
    const auto run = home.Run("y\n");
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_TRUE(
        run.out.starts_with(std::string(kQuestion) +
                            "Removing notification hooks...\nWarning: Failed to remove hooks: "))
        << run.out;
    EXPECT_TRUE(
        run.out.ends_with("Deleting config files...\n✓ vopsel uninstalled\n\nNote: You "
                          "need to manually delete the binary:\n  rm " +
                          kBuiltBinary + "\n"))
        << run.out;
    EXPECT_FALSE(fs::exists(home.sandbox.Home() / ".vopsel"));
    EXPECT_EQ(home.sandbox.ReadFile(".claude/settings.json"), "{not json");
}

TEST(UninstallCommand, ASymlinkedConfigDirectoryLosesOnlyTheLink) {
    Uninstall home;
    const fs::path target = home.sandbox.Root() / "dotfiles/vopsel";
    fs::create_directories(target.parent_path());
    fs::rename(home.sandbox.Home() / ".vopsel", target);
    fs::create_directory_symlink(target, home.sandbox.Home() / ".vopsel");

    EXPECT_EQ(home.Run("y\n").out, RemovedOutput());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.sandbox.Home() / ".vopsel")));
    EXPECT_TRUE(fs::exists(target / "config.json"));
    EXPECT_TRUE(fs::exists(target / "machine-id"));
}

TEST(UninstallCommand, ARelativeHomeDeletesNothing) {
    Uninstall home;
    home.sandbox.WriteFile(home.sandbox.Root() / "rel/.vopsel/config.json", "{}");
    const auto run = support::RunBinary(home.sandbox, {.args = {"uninstall"},
                                                       .env = {{"HOME", "rel"}},
                                                       .stdin_text = "y\n",
                                                       .cwd = home.sandbox.Root().string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, RemovedOutput());
    EXPECT_EQ(run.err,
              "Warning: Failed to delete config directory: config directory path is not "
              "absolute: rel/.vopsel\n");
    EXPECT_TRUE(fs::exists(home.sandbox.Root() / "rel/.vopsel/config.json"));
}

// The running executable's path once its file has gone from under it: the kernel names it
// "<path> (deleted)", and the tool still means the path; a file really named so keeps it.

// Runs the program at $1 with the remaining arguments after its file has been removed:
// a descriptor keeps the file for the exec.
constexpr char kRunRemoved[] =
    R"(exe=$1; shift; exec 3<"$exe"; rm "$exe"; exec /proc/self/fd/3 "$@")";

std::string RmLine(const fs::path& exe) {
    return "\nNote: You need to manually delete the binary:\n  rm '" + exe.string() + "'\n";
}

TEST(RunningExecutable, UninstallNamesThePathOfARemovedExecutable) {
    support::Sandbox sandbox;
    const fs::path exe = sandbox.Root() / "bin dir" / "vopsel";
    fs::create_directories(exe.parent_path());
    fs::copy_file(VOPSEL_BINARY, exe);
    const auto run =
        support::RunBinary(sandbox, {.args = {"-c", kRunRemoved, "sh", exe.string(), "uninstall"},
                                     .stdin_text = "y\n",
                                     .program = "/bin/sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;
}

// A file whose own name ends in " (deleted)" is named whole, not as the unrelated file beside
// it; once removed while it runs, it is named without the kernel's mark.
TEST(RunningExecutable, UninstallNamesACopyWhoseNameEndsAsIfDeleted) {
    support::Sandbox sandbox;
    const fs::path dir = sandbox.Root() / "d";
    const fs::path exe = dir / "vopsel (deleted)";
    fs::create_directories(dir);
    fs::copy_file(VOPSEL_BINARY, exe);
    sandbox.WriteFile(dir / "vopsel", "the user's own vopsel\n", 0755);
    auto run =
        support::RunBinary(sandbox, {.args = {"uninstall"}, .stdin_text = "y\n", .program = exe});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;

    run = support::RunBinary(sandbox, {.args = {"-c", kRunRemoved, "sh", exe.string(), "uninstall"},
                                       .stdin_text = "y\n",
                                       .program = "/bin/sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(RmLine(exe))) << run.out;
    EXPECT_EQ(support::ReadFile(dir / "vopsel"), "the user's own vopsel\n");
}

}  // namespace
}  // namespace e2etest
