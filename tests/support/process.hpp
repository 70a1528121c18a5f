// Runs the built binary (or any program) the way a user or an agent would: arguments,
// environment, standard input, an optional pseudo-terminal, a time limit, and signals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.hpp"

namespace support {

struct RunOptions {
    std::vector<std::string> args{};
    // On top of the sandbox's environment; nullopt unsets a variable.
    std::map<std::string, std::optional<std::string>> env{};
    std::string stdin_text{};
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    // Standard input and output on a pseudo-terminal (no echo, "\n" kept as is); standard
    // error stays a pipe.
    bool pty = false;
    std::string program = VOPSEL_BINARY;
    std::string cwd{};  // empty: the sandbox's home
};

struct RunResult {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when ended by a signal
    int term_signal = 0;
    bool timed_out = false;  // killed for running past the time limit
};

class Process {
  public:
    Process(const Sandbox& sandbox, RunOptions options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads output until stdout holds `text`; false when the process ends or time runs out.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    void Signal(int signo) const;
    // Waits for the end (killing the process at the time limit) and gives what it wrote.
    RunResult Wait();

    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return result_.out; }

  private:
    // Moves data until `done` holds, both outputs end, or `deadline` passes.
    template <typename Done>
    void Pump(std::chrono::steady_clock::time_point deadline, Done done);

    bool pty_ = false;
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string pending_input_;
    std::chrono::steady_clock::time_point deadline_;
    RunResult result_;
    bool waited_ = false;
};

// Starts, feeds and waits for one run.
RunResult RunBinary(const Sandbox& sandbox, RunOptions options);

// A fake `name` that records its process id and then never ends until it is killed.
void WriteHangingProgram(const Sandbox& sandbox, const std::string& name);
// The process id of the hanging `name` once it runs; -1 when it has not run within `timeout`.
pid_t WaitForHangingProgram(const Sandbox& sandbox, const std::string& name,
                            std::chrono::milliseconds timeout);
// True while process `pid` exists (an unreaped one too).
bool ProcessExists(pid_t pid);

// While it lives, files this process writes cannot grow past `bytes` (RLIMIT_FSIZE): a write
// beyond fails with EFBIG, as one on a full disk fails, instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long long old_limit_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// Another process holding an exclusive flock on `path` (a file or a folder) until this is
// destroyed; the lock is held once the constructor returns.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
};

}  // namespace support
