// Cancellation, time limits and inherited output of the process runner.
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

}  // namespace
}  // namespace platform
