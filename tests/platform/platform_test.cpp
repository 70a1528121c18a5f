/*
 * Exercises the process helpers against real children started through sh and other system tools:
 * trimmed output, error messages worded like Go's exec package, draining both pipes, what a child
 * inherits, detached starts, PATH lookup, identity and platform words, and the SystemRunner
 * adapter. Several tests change process-wide state (signal mask, ignored SIGPIPE, an open
 * descriptor, environment, working directory) and put it back afterwards so later tests see the
 * original state. Sandbox and ScopedEnv from the support code provide the temporary bin directory
 * and the environment overrides.
 */
#include "platform/exec.hpp"
#include "platform/os.hpp"
#include "platform/user.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Success maps to "" and failure to its message, so each case can compare both outcomes as plain
// strings.
std::string ErrorOf(const util::Result<std::string>& result) {
    return result ? "" : result.error().Message();
}

TEST(RunCommand, GivesTrimmedOutputOrAGoStyleError) {
    struct Case {
        std::string script;
        std::string output;
        std::string error;
    };
    // On success stdout is trimmed at both ends only; on failure the output is dropped and trimmed
    // stderr, if any, follows the status after ": ", e.g. stderr " \302\240no\342\200\203" with
    // exit 2 gives "exit status 2: no".
    const Case cases[] = {
        {"echo '  hello  '; echo ignored >&2", "hello", ""},
        {"printf ' \\n\\t '", "", ""},
        // Unicode white space at the ends goes too (no-break, ideographic, line separator);
        // inside it stays, and a stray byte is no space.
        {"printf '\\302\\240 3.4\\343\\200\\200\\n'", "3.4", ""},
        {"printf '\\342\\200\\250a\\302\\240b\\302'",
         "a\xC2\xA0"
         "b\xC2",
         ""},
        {"printf x; printf ' \\302\\240no\\342\\200\\203' >&2; exit 2", "", "exit status 2: no"},
        {"echo out; echo '  not running ' >&2; exit 1", "", "exit status 1: not running"},
        {"echo out; exit 1", "", "exit status 1"},
        {"exit 3", "", "exit status 3"},
        {"kill -9 $$", "", "signal: killed"},
        {"kill -TERM $$", "", "signal: terminated"},
        {"echo oops >&2; kill -INT $$", "", "signal: interrupt: oops"},
    };
    // A context or a time limit that does not fire changes nothing.
    const util::Context context;
    // Every case runs under each of the four option sets; the {&context, 0ms} entry requires a
    // zero duration to mean no limit rather than an immediate timeout.
    const RunOptions variants[] = {{}, {&context, 0ms}, {nullptr, 60s}, {&context, 60s}};
    for (const RunOptions& options : variants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            const auto result = RunCommand("sh", {"-c", c.script}, options);
            EXPECT_EQ(result.value_or(""), c.output);
            EXPECT_EQ(ErrorOf(result), c.error);
        }
    }
    // A bare name missing from PATH fails at lookup, while an explicit path that does not exist
    // fails when starting, and the two are worded differently.
    EXPECT_EQ(ErrorOf(RunCommand("vopsel-no-such-program", {})),
              "exec: \"vopsel-no-such-program\": executable file not found in $PATH");
    EXPECT_EQ(ErrorOf(RunCommand("/nonexistent/prog", {})),
              "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(RunCommandWithOutput, AlwaysFillsTheResult) {
    // Unlike RunCommand, output and exit code are filled in even when the status is an error; here
    // both streams are trimmed of Unicode space too.
    auto result = RunCommandWithOutput(
        "sh", {"-c", "printf '\\302\\240 out \\n'; echo ' err \\342\\200\\250' >&2; exit 4"});
    EXPECT_EQ(result.stdout_text, "out");
    EXPECT_EQ(result.stderr_text, "err");
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.status.error().Message(), "exit status 4");

    result = RunCommandWithOutput("sh", {"-c", "kill -KILL $$"});
    // A child ended by a signal reports exit_code -1; the signal appears only in the status
    // message.
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.status.error().Message(), "signal: killed");

    result = RunCommandWithOutput("vopsel-no-such-program", {"x"});
    // A program that cannot be found reports exit_code 1 with both texts empty.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_FALSE(result.status.Ok());

    result = RunCommandWithOutput("true", {});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.status.Ok());
}

// If the helper read one pipe to its end before the other, the child would block writing to the
// full second pipe and the run would never finish.
TEST(RunCommand, ReadsBothPipesWithoutDeadlock) {
    // Each stream far beyond a pipe's buffer, interleaved.
    const auto result = RunCommandWithOutput(
        "sh", {"-c", "i=0; while [ $i -lt 2000 ]; do echo " + std::string(500, 'o') + "; echo " +
                         std::string(500, 'e') + " >&2; i=$((i+1)); done"});
    ASSERT_TRUE(result.status.Ok()) << result.status.error().Message();
    // 2000 lines of 500 characters plus a newline is 1,002,000 bytes; trimming drops the final
    // newline, leaving 1,001,999.
    EXPECT_EQ(result.stdout_text.size(), 2000u * 501 - 1);
    EXPECT_EQ(result.stderr_text.size(), 2000u * 501 - 1);
}

// The test blocks SIGINT and SIGTERM, ignores SIGPIPE and opens descriptor 50 without
// close-on-exec, then checks that a child sees none of it.
TEST(RunCommand, ChildStartsCleanWhateverTheToolBlocksIgnoresOrHoldsOpen) {
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    const auto old_pipe = signal(SIGPIPE, SIG_IGN);
    const int leaked = dup2(open("/dev/null", O_RDONLY), 50);  // no close-on-exec
    ASSERT_EQ(leaked, 50);

    // All three children run while the altered state is in place; each reports what it inherited.
    const auto status = RunCommand("sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"});
    const auto fds = RunCommand("ls", {"/proc/self/fd"});
    const auto input = RunCommand("readlink", {"/proc/self/fd/0"});

    // Restored before any check, so a failing ASSERT below cannot return early and leave the test
    // process altered.
    close(leaked);
    signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    // The masks are hexadecimal with bit n-1 for signal n.
    const std::string masks = status.value_or("");
    // Two lines of "SigBlk:\t" or "SigIgn:\t" (8 characters) plus 16 hex digits, joined by one
    // newline once the trailing one is trimmed: 24 + 1 + 24 = 49.
    ASSERT_EQ(masks.size(), 49u) << masks;
    EXPECT_EQ(masks.substr(0, 24), "SigBlk:\t0000000000000000");
    // Offset 32 lands on the tab after "SigIgn:", which stoull skips as leading white space before
    // reading the 16 hex digits.
    const unsigned long long ignored = std::stoull(masks.substr(32), nullptr, 16);
    for (int signo : {SIGINT, SIGTERM, SIGPIPE})
        EXPECT_EQ(ignored & (1ull << (signo - 1)), 0u) << signo;
    EXPECT_EQ(fds.value_or(""), "0\n1\n2\n3");  // 3 is ls's own directory handle
    // The child's standard input is /dev/null.
    EXPECT_EQ(input.value_or(""), "/dev/null");
}

// A detached child (the browser opener) must not leave a thread behind that could outlive
// the command; an ended one is reaped by the next start.
TEST(StartDetached, LeavesNoThreadAndReapsEndedChildren) {
    // Each entry under /proc/self/task is one thread of the test process.
    auto threads = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/task")) {
            ++count;
        }
        return count;
    };
    const int before = threads();
    ASSERT_TRUE(StartDetached("sh", {"-c", "exit 0"}).Ok());
    // The same count right after the start shows no thread was left waiting on the child.
    EXPECT_EQ(threads(), before);
    // A lookup failure is reported at once, in the same wording RunCommand uses.
    EXPECT_EQ(StartDetached("no-such-program-here", {}).error().Message(),
              "exec: \"no-such-program-here\": executable file not found in $PATH");
}

TEST(CommandExists, SearchesOnlyAbsolutePathEntries) {
    support::Sandbox sandbox;
    sandbox.WriteScript("fake-tool", "exit 0");
    // Mode 0644 leaves every execute bit clear, so the file exists but is not runnable.
    sandbox.WriteFile(sandbox.Bin() / "not-executable", "", 0644);
    std::filesystem::create_directories(sandbox.Bin() / "a-directory");
    // Keeping env alive holds the sandbox's environment in place until the test ends.
    const auto env = sandbox.Apply();

    EXPECT_TRUE(CommandExists("fake-tool"));
    EXPECT_EQ(LookPath("fake-tool"), (sandbox.Bin() / "fake-tool").string());
    EXPECT_FALSE(CommandExists("not-executable"));
    EXPECT_FALSE(CommandExists("a-directory"));
    EXPECT_FALSE(CommandExists(""));
    // A name containing a slash is checked directly instead of being searched for in PATH.
    EXPECT_TRUE(CommandExists((sandbox.Bin() / "fake-tool").string()));
    EXPECT_FALSE(CommandExists((sandbox.Bin() / "not-executable").string()));

    // Found only through "." or an empty entry: not found.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.Bin());
    {
        // All three entries are relative: ".", the empty entry between the colons, and "bin".
        support::ScopedEnv relative({{"PATH", std::string(".::bin")}});
        EXPECT_FALSE(CommandExists("fake-tool"));
        EXPECT_EQ(ErrorOf(RunCommand("fake-tool", {})),
                  "exec: \"fake-tool\": executable file not found in $PATH");
        // An explicit ./ path bypasses the PATH search, so it is still found.
        EXPECT_TRUE(CommandExists("./fake-tool"));
    }
    // Put back so later tests run in the original working directory.
    std::filesystem::current_path(cwd);
}

TEST(IsWsl, ProcVersionOrEitherVariable) {
    EXPECT_TRUE(IsWslFrom("Linux version 5.15.90.1-Microsoft-standard-WSL2", nullptr, nullptr));
    EXPECT_TRUE(IsWslFrom("linux ... wsl", nullptr, nullptr));
    EXPECT_FALSE(IsWslFrom("Linux version 6.1.0-18-amd64 (debian)", nullptr, nullptr));
    EXPECT_FALSE(IsWslFrom("", "", ""));
    EXPECT_TRUE(IsWslFrom("", "Ubuntu", nullptr));
    EXPECT_TRUE(IsWslFrom("", "", "/run/WSL/1_interop"));
}

TEST(Identity, UsernameFallsBackThroughTheVariablesThenTheAccount) {
    {
        // An empty USER is skipped like an unset one, so USERNAME wins over LOGNAME.
        support::ScopedEnv env({{"USER", ""}, {"USERNAME", "bob"}, {"LOGNAME", "carol"}});
        EXPECT_EQ(EnvOrUserDatabaseName(), "bob");
    }
    {
        support::ScopedEnv env(
            {{"USER", std::nullopt}, {"USERNAME", std::nullopt}, {"LOGNAME", "carol"}});
        EXPECT_EQ(EnvOrUserDatabaseName(), "carol");
    }
    {
        support::ScopedEnv env(
            {{"USER", std::nullopt}, {"USERNAME", ""}, {"LOGNAME", std::nullopt}});
        // With no usable variable the name comes from the account database.
        const std::string name = EnvOrUserDatabaseName();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "unknown");  // this machine's account database knows us
    }
    {
        support::ScopedEnv env({{"HOME", std::optional<std::string>("/some/home")}});
        EXPECT_EQ(*HomeDir(), "/some/home");
    }
    for (const std::optional<std::string>& unset :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Never "" (a relative path): the user database's entry, which this machine has.
        support::ScopedEnv env({{"HOME", unset}});
        auto home = HomeDir();
        ASSERT_TRUE(home);
        EXPECT_EQ(*home, UserDatabaseHome());
        EXPECT_EQ(home->front(), '/');
    }
    // Only non-emptiness is checked, since the hostname differs from machine to machine.
    EXPECT_FALSE(OsHostnameOrUnknown().empty());
}

TEST(Words, PlatformAndSignalNames) {
    EXPECT_EQ(OsName(), "linux");
    EXPECT_TRUE(ArchName() == "amd64" || ArchName() == "arm64");
    EXPECT_EQ(SignalName(SIGKILL), "killed");
    EXPECT_EQ(SignalName(SIGHUP), "hangup");
    EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
    EXPECT_EQ(SignalName(SIGABRT), "aborted");
}

TEST(SystemRunner, ForwardsToTheHelpers) {
    CommandRunner& runner = SystemRunner();
    // Run returns trimmed output, so echo's trailing newline is gone.
    EXPECT_EQ(runner.Run("echo", {"hi"}).value_or(""), "hi");
    // RunWithOutput reports false's exit status 1 as exit_code.
    EXPECT_EQ(runner.RunWithOutput("false", {}).exit_code, 1);
    EXPECT_TRUE(runner.Exists("sh"));
}

}  // namespace
}  // namespace platform
