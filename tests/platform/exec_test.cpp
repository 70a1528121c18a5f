// The process runner: what a run gives back, the state its child starts in, cancellation,
// time limits and inherited output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/exec.hpp"
#include "support/sandbox.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string ErrorOf(const util::Result<std::string>& result) {
    return result ? "" : result.error().Message();
}

bool ProcessExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A named pipe through which a child tells the test that it is running (and its pid).
class Fifo {
  public:
    explicit Fifo(const std::filesystem::path& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Non-blocking, so the open does not wait for the child; poll waits for its line.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Fifo() { ::close(fd_); }
    const std::filesystem::path& Path() const { return path_; }

    // The first line the child writes, or "" when none comes within 20 s.
    std::string ReadLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return "";
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[64];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) line.append(buffer, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

struct Cancellation : ::testing::Test {
    support::Sandbox sandbox;
    Fifo fifo{sandbox.Root() / "started"};
    util::Context context;

    // `script` with FIFO set to the pipe's path; it must write one line to it once it runs.
    std::vector<std::string> Shell(const std::string& script) {
        return {"-c", "FIFO='" + fifo.Path().string() + "'; " + script};
    }
};

TEST_F(Cancellation, KillsTheChildAndTheRunFailsWithTheContextsError) {
    auto run = std::async(std::launch::async, [&] {
        return RunCommand("sh", Shell("echo ' partial ' >&2; echo $$ > \"$FIFO\"; exec sleep 60"),
                          {&context, 0ms});
    });
    const pid_t child = std::stoi(fifo.ReadLine());
    context.Cancel();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ErrorOf(run.get()), "context canceled: partial");
    EXPECT_FALSE(ProcessExists(child));  // killed and reaped
}

// True once `pid` has ended: gone, or a zombie that its new parent has yet to reap.
bool Ended(pid_t pid) {
    if (!ProcessExists(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}

bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(Cancellation, EndsTheChildsWholeTreeAndDoesNotWaitForItsOutput) {
    auto run = std::async(std::launch::async, [&] {
        return RunCommandWithOutput(
            "bash", Shell("echo out; sleep 100 & echo $! > \"$FIFO\"; sleep 100 & wait"),
            {&context, 0ms});
    });
    const pid_t grandchild = std::stoi(fifo.ReadLine());
    context.Cancel();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.status.error().Message(), "context canceled");
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.stdout_text, "out");
    EXPECT_TRUE(EndsWithin(grandchild, 20s));
    ::kill(grandchild, SIGKILL);
}

// A child that may prompt on the terminal stays in our process group (a background group
// would be stopped by its first read of the terminal); any other gets one of its own.
TEST(ProcessGroup, OwnUnlessTheChildMayUseTheTerminal) {
    const std::string script = "set -- $(cat /proc/$$/stat); echo $5 $$";
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        auto output = RunCommand("sh", {"-c", script}, {.terminal = terminal});
        ASSERT_TRUE(output) << output.error().Message();
        const auto blank = output->find(' ');
        const std::string group = output->substr(0, blank);
        const std::string pid = output->substr(blank + 1);
        EXPECT_EQ(group, terminal ? std::to_string(::getpgrp()) : pid);
    }
}

// CPU time of the calling thread.
std::chrono::microseconds ThreadCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A child that has ended while a grandchild still holds its output: what comes within the
// grace is read, without spinning on the child's end, and then the output is closed.
TEST_F(Cancellation, ReadsOutputAChildLeftBehindForAGraceThenClosesIt) {
    std::chrono::microseconds cpu{};
    auto run = std::async(std::launch::async, [&] {
        const auto before = ThreadCpuTime();
        auto ran = RunCommandWithOutput(
            "sh", Shell("(sleep 0.3; echo late; exec sleep 100) & echo $! > \"$FIFO\"; exit 3"),
            {.context = &context, .output_grace = 3s});
        cpu = ThreadCpuTime() - before;
        return ran;
    });
    const pid_t grandchild = std::stoi(fifo.ReadLine());
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.status.error().Message(), "exit status 3");
    EXPECT_EQ(result.stdout_text, "late");
    EXPECT_LT(cpu, 300ms);
    EXPECT_FALSE(Ended(grandchild));  // not cancelled: what it left behind is not ours to end
    ::kill(grandchild, SIGKILL);
}

TEST(RunTimeLimit, KillsTheChildWhateverItDoesWithItsOutput) {
    support::Sandbox sandbox;
    const std::string orphan = (sandbox.Root() / "orphan").string();
    const std::string scripts[] = {
        "exec sleep 60",
        "exec >&- 2>&-; exec sleep 60",                          // no output left to wait on
        "sleep 60 & echo $! > '" + orphan + "'; exec sleep 60",  // a grandchild holds the pipes
        "trap '' TERM INT; while :; do :; done",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        auto result = RunCommandWithOutput("sh", {"-c", script}, {nullptr, 200ms});
        EXPECT_EQ(result.status.error().Message(), "context deadline exceeded");
        EXPECT_EQ(result.exit_code, -1);
    }
    if (std::filesystem::exists(orphan)) ::kill(std::stoi(sandbox.ReadFile(orphan)), SIGKILL);
    // The time limit is the whole run's: output does not extend it.
    EXPECT_EQ(ErrorOf(RunCommand("sh", {"-c", "while :; do echo tick; sleep 0.01; done"},
                                 {nullptr, 200ms})),
              "context deadline exceeded");
}

TEST(RunFailures, CarryTheirKindWhateverTheTextAround) {
    EXPECT_TRUE(RunCommand("vopsel-no-such-program", {}).error().Is(util::ErrorKind::kNotFound));
    util::Context cancelled;
    cancelled.Cancel();
    EXPECT_TRUE(RunCommandWithOutput("true", {}, {&cancelled, 0ms})
                    .status.error()
                    .Is(util::ErrorKind::kCanceled));
    // The child's stderr joins the text; the kind stays.
    const auto late = RunCommand("sh", {"-c", "echo oops >&2; exec sleep 60"}, {nullptr, 200ms});
    EXPECT_EQ(late.error().Message(), "context deadline exceeded: oops");
    EXPECT_TRUE(late.error().Is(util::ErrorKind::kDeadlineExceeded));
    EXPECT_TRUE(RunCommand("false", {}).error().Is(util::ErrorKind::kOther));
}

TEST(RunTimeLimit, ACancelledContextStartsNothing) {
    support::Sandbox sandbox;
    const auto marker = sandbox.Root() / "ran";
    util::Context context;
    context.Cancel();
    auto result =
        RunCommandWithOutput("sh", {"-c", "touch '" + marker.string() + "'"}, {&context, 0ms});
    EXPECT_EQ(result.status.error().Message(), "context canceled");
    EXPECT_EQ(result.exit_code, 1);  // not run at all
    EXPECT_EQ(ErrorOf(RunCommand("vopsel-no-such-program", {}, {&context, 0ms})),
              "context canceled");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(InheritedOutput, GoesStraightToOurStdoutAndStderr) {
    const std::string script = "printf ' out '; printf ' err ' >&2; exit 3";
    util::Context context;
    // Without a context the run only waits; with one it also watches for cancellation.
    for (const RunOptions& options : {RunOptions{.inherit_output = true},
                                      RunOptions{.context = &context, .inherit_output = true}}) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto result = RunCommandWithOutput("sh", {"-c", script}, options);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, " out ");
        EXPECT_EQ(err, " err ");
        EXPECT_EQ(result.status.error().Message(), "exit status 3");
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_EQ(result.stderr_text, "");
    }
}

TEST_F(Cancellation, EndsAChildWhoseOutputIsInherited) {
    auto run = std::async(std::launch::async, [&] {
        return RunCommand("sh", Shell("echo $$ > \"$FIFO\"; exec sleep 60"),
                          {.context = &context, .inherit_output = true});
    });
    const pid_t child = std::stoi(fifo.ReadLine());
    context.Cancel();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ErrorOf(run.get()), "context canceled");
    EXPECT_FALSE(ProcessExists(child));
}

TEST(RunCommand, GivesTrimmedOutputOrAGoStyleError) {
    struct Case {
        std::string script;
        std::string output;
        std::string error;
    };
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
    const RunOptions variants[] = {{}, {&context, 0ms}, {nullptr, 60s}, {&context, 60s}};
    for (const RunOptions& options : variants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            const auto result = RunCommand("sh", {"-c", c.script}, options);
            EXPECT_EQ(result.value_or(""), c.output);
            EXPECT_EQ(ErrorOf(result), c.error);
        }
    }
    EXPECT_EQ(ErrorOf(RunCommand("vopsel-no-such-program", {})),
              "exec: \"vopsel-no-such-program\": executable file not found in $PATH");
    EXPECT_EQ(ErrorOf(RunCommand("/nonexistent/prog", {})),
              "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(RunCommandWithOutput, AlwaysFillsTheResult) {
    auto result = RunCommandWithOutput(
        "sh", {"-c", "printf '\\302\\240 out \\n'; echo ' err \\342\\200\\250' >&2; exit 4"});
    EXPECT_EQ(result.stdout_text, "out");
    EXPECT_EQ(result.stderr_text, "err");
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.status.error().Message(), "exit status 4");

    result = RunCommandWithOutput("sh", {"-c", "kill -KILL $$"});
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.status.error().Message(), "signal: killed");

    result = RunCommandWithOutput("vopsel-no-such-program", {"x"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_FALSE(result.status.Ok());

    result = RunCommandWithOutput("true", {});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.status.Ok());
}

TEST(RunCommand, ReadsBothPipesWithoutDeadlock) {
    // Each stream far beyond a pipe's buffer, interleaved.
    const auto result = RunCommandWithOutput(
        "sh", {"-c", "i=0; while [ $i -lt 2000 ]; do echo " + std::string(500, 'o') + "; echo " +
                         std::string(500, 'e') + " >&2; i=$((i+1)); done"});
    ASSERT_TRUE(result.status.Ok()) << result.status.error().Message();
    EXPECT_EQ(result.stdout_text.size(), 2000u * 501 - 1);
    EXPECT_EQ(result.stderr_text.size(), 2000u * 501 - 1);
}

TEST(RunCommand, ChildStartsCleanWhateverTheToolBlocksIgnoresOrHoldsOpen) {
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    const auto old_pipe = signal(SIGPIPE, SIG_IGN);
    const int leaked = dup2(open("/dev/null", O_RDONLY), 50);  // no close-on-exec
    ASSERT_EQ(leaked, 50);

    const auto status = RunCommand("sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"});
    const auto fds = RunCommand("ls", {"/proc/self/fd"});
    const auto input = RunCommand("readlink", {"/proc/self/fd/0"});

    close(leaked);
    signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    // The masks are hexadecimal with bit n-1 for signal n.
    const std::string masks = status.value_or("");
    ASSERT_EQ(masks.size(), 49u) << masks;
    EXPECT_EQ(masks.substr(0, 24), "SigBlk:\t0000000000000000");
    const unsigned long long ignored = std::stoull(masks.substr(32), nullptr, 16);
    for (int signo : {SIGINT, SIGTERM, SIGPIPE})
        EXPECT_EQ(ignored & (1ull << (signo - 1)), 0u) << signo;
    EXPECT_EQ(fds.value_or(""), "0\n1\n2\n3");  // 3 is ls's own directory handle
    EXPECT_EQ(input.value_or(""), "/dev/null");
}

// A detached child (the browser opener) must not leave a thread behind that could outlive
// the command; an ended one is reaped by the next start.
TEST(StartDetached, LeavesNoThreadAndReapsEndedChildren) {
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
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(StartDetached("no-such-program-here", {}).error().Message(),
              "exec: \"no-such-program-here\": executable file not found in $PATH");
}

TEST(CommandExists, SearchesOnlyAbsolutePathEntries) {
    support::Sandbox sandbox;
    sandbox.WriteScript("fake-tool", "exit 0");
    sandbox.WriteFile(sandbox.Bin() / "not-executable", "", 0644);
    std::filesystem::create_directories(sandbox.Bin() / "a-directory");
    const auto env = sandbox.Apply();

    EXPECT_TRUE(CommandExists("fake-tool"));
    EXPECT_EQ(LookPath("fake-tool"), (sandbox.Bin() / "fake-tool").string());
    EXPECT_FALSE(CommandExists("not-executable"));
    EXPECT_FALSE(CommandExists("a-directory"));
    EXPECT_FALSE(CommandExists(""));
    EXPECT_TRUE(CommandExists((sandbox.Bin() / "fake-tool").string()));
    EXPECT_FALSE(CommandExists((sandbox.Bin() / "not-executable").string()));

    // Found only through "." or an empty entry: not found.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.Bin());
    {
        support::ScopedEnv relative({{"PATH", std::string(".::bin")}});
        EXPECT_FALSE(CommandExists("fake-tool"));
        EXPECT_EQ(ErrorOf(RunCommand("fake-tool", {})),
                  "exec: \"fake-tool\": executable file not found in $PATH");
        EXPECT_TRUE(CommandExists("./fake-tool"));
    }
    std::filesystem::current_path(cwd);
}

TEST(SystemRunner, ForwardsToTheHelpers) {
    CommandRunner& runner = SystemRunner();
    EXPECT_EQ(runner.Run("echo", {"hi"}).value_or(""), "hi");
    EXPECT_EQ(runner.RunWithOutput("false", {}).exit_code, 1);
    EXPECT_TRUE(runner.Exists("sh"));
}

}  // namespace
}  // namespace platform
