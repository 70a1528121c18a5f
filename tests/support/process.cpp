/*
 * Starts one program under test with an environment built from the sandbox, a working directory,
 * and its standard streams on pipes (or a pseudo-terminal for input and output), then moves data
 * with poll. Pump is the single loop for that: it writes pending input and appends stdout and
 * stderr to result_ until a condition holds, both outputs close, or a deadline passes.
 * WaitForOutput and Wait both drive it; Wait then reaps the child, killing it at the deadline, and
 * the destructor kills and reaps a child never waited for. Helpers add a script that records its
 * process id and sleeps, a scoped file-size limit, and a forked child that holds a flock.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Process::Process(const Sandbox& sandbox, RunOptions options)
    : pty_(options.pty),
      pending_input_(std::move(options.stdin_text)),
      deadline_(std::chrono::steady_clock::now() + options.timeout) {
    // Options override the sandbox's variables by name, and a nullopt erases one, so {"PATH",
    // nullopt} starts the child with no PATH at all.
    std::map<std::string, std::string> env = sandbox.Env();
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    // envp and argv point into env_entries and the options' strings, which live to the end of the
    // constructor; the child gets a copy of this memory at fork, so the pointers stay good up to
    // execve, and both arrays end with nullptr as execve requires.
    std::vector<std::string> env_entries;
    env_entries.reserve(env.size());
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env_entries.size() + 1);
    for (std::string& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    // argv[0] is also the file execve runs, and execve does not search PATH, so program must be a
    // path.
    argv.push_back(options.program.data());
    for (std::string& arg : options.args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string cwd = options.cwd.empty() ? sandbox.Home().string() : options.cwd;

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int terminal = -1;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.pty) {
        // O_NOCTTY keeps the test process from taking the terminal as its own controlling
        // terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // With ECHO off, written input does not come back on stdout; with OPOST off, "\n" is not
        // turned into "\r\n".
        termios settings{};
        tcgetattr(terminal, &settings);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(terminal, TCSANOW, &settings);
        // Input and output are one master under two descriptors, so Pump can close either alone;
        // dup does not copy FD_CLOEXEC, hence the fcntl.
        in_fd_ = ::dup(master);
        out_fd_ = master;
        fcntl(in_fd_, F_SETFD, FD_CLOEXEC);
    } else {
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        in_fd_ = in_pipe[1];
        out_fd_ = out_pipe[0];
    }
    err_fd_ = err_pipe[0];

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        sigset_t empty;
        // Blocked signals and ignored dispositions survive fork and execve, and SIGPIPE may be
        // ignored by an earlier Process, so all are reset to the defaults.
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (terminal >= 0) {
            // setsid gives a new session with no controlling terminal, which TIOCSCTTY needs
            // before it can make the terminal the child's.
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, STDIN_FILENO);
            dup2(terminal, STDOUT_FILENO);
        } else {
            dup2(in_pipe[0], STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        // Exit status 127 marks a failed chdir or execve.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; if out_pipe[1] or err_pipe[1] stayed open here, reads
    // would never see EOF.
    CloseFd(terminal);
    CloseFd(in_pipe[0]);
    CloseFd(out_pipe[1]);
    CloseFd(err_pipe[1]);
    // With nothing to send on a pipe, stdin closes at once, so the child reads EOF instead of
    // waiting.
    if (pending_input_.empty() && !options.pty) CloseFd(in_fd_);
    // A program may end without reading all its input (a signed-out hook reads none); the
    // write then fails with EPIPE, which must not end the test program with SIGPIPE.
    if (!pending_input_.empty()) ::signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so a read or write after poll never stalls the loop past its deadline.
    for (int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

Process::~Process() {
    // A process never waited for is killed and reaped here, so no zombie is left.
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    CloseFd(in_fd_);
    CloseFd(out_fd_);
    CloseFd(err_fd_);
}

template <typename Done>
void Process::Pump(std::chrono::steady_clock::time_point deadline, Done done) {
    // Each round recomputes the time left and polls with it; poll ignores a descriptor of -1, so
    // the input slot drops out once nothing is pending and an output drops out once closed.
    char buffer[65536];
    while (!done() && (out_fd_ >= 0 || err_fd_ >= 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fds[3] = {{out_fd_, POLLIN, 0},
                         {err_fd_, POLLIN, 0},
                         {pending_input_.empty() ? -1 : in_fd_, POLLOUT, 0}};
        const int ready = poll(fds, 3, static_cast<int>(left.count()));
        // EINTR and a poll timeout go round again; the next round returns once no time is left.
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (fds[2].revents != 0) {
            // Writes may be partial: with 100000 bytes pending and a pipe that takes 65536, 34464
            // stay for a later round.
            const ssize_t n = ::write(in_fd_, pending_input_.data(), pending_input_.size());
            if (n > 0) pending_input_.erase(0, static_cast<std::size_t>(n));
            // Any other error, such as EPIPE from a child that stopped reading, drops the rest of
            // the input.
            if (n < 0 && errno != EAGAIN && errno != EINTR) pending_input_.clear();
            // A pipe ends the input with EOF; a terminal stays open as a user's would.
            if (pending_input_.empty() && !pty_) CloseFd(in_fd_);
        }
        int* targets[2] = {&out_fd_, &err_fd_};
        std::string* sinks[2] = {&result_.out, &result_.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(*targets[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                CloseFd(*targets[i]);  // EOF, or EIO from a terminal whose last user left
            }
        }
    }
}

bool Process::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    // The earlier of the run's deadline and now plus timeout, so waiting for output never outlasts
    // the run.
    const auto deadline = std::min(deadline_, std::chrono::steady_clock::now() + timeout);
    Pump(deadline, [&] { return result_.out.find(text) != std::string::npos; });
    // Checked again, because Pump also returns when time runs out or both outputs close.
    return result_.out.find(text) != std::string::npos;
}

void Process::Signal(int signo) const {
    ::kill(pid_, signo);
}

RunResult Process::Wait() {
    // A second call gives the same result without waiting again.
    if (waited_) return result_;
    Pump(deadline_, [] { return false; });
    int status = 0;
    // Once Pump returns, the child is polled every 2 ms without blocking; at the deadline it is
    // killed and marked timed_out.
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline_) {
            result_.timed_out = true;
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        // Outputs closed early (a daemonising child); poll the exit briefly.
        usleep(2000);
    }
    // Set before the last Pump, so the destructor never kills an already reaped process id.
    waited_ = true;
    // Whatever is still buffered.
    Pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), [] { return false; });
    // exit_code stays -1 when a signal ended the child.
    if (WIFEXITED(status)) {
        result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.term_signal = WTERMSIG(status);
    }
    return result_;
}

RunResult RunBinary(const Sandbox& sandbox, RunOptions options) {
    Process process(sandbox, std::move(options));
    return process.Wait();
}

namespace {

std::filesystem::path PidFile(const Sandbox& sandbox, const std::string& name) {
    return sandbox.Root() / (name + ".pid");
}

}  // namespace

void WriteHangingProgram(const Sandbox& sandbox, const std::string& name) {
    // Written whole under another name first, so a reader never sees half a number; then
    // the shell becomes the sleep, keeping its process id.
    const std::string file = PidFile(sandbox, name).string();
    // $$ is the shell's process id and exec keeps it, so the file names the sleeping process.
    sandbox.WriteScript(name, "echo $$ > '" + file + ".tmp'\n/bin/mv '" + file + ".tmp' '" + file +
                                  "'\nexec /bin/sleep 600\n");
}

pid_t WaitForHangingProgram(const Sandbox& sandbox, const std::string& name,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto file = PidFile(sandbox, name);
    // Retries every 20 ms; a missing file, or one without a positive number yet, counts as not
    // started.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        pid_t pid = -1;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool ProcessExists(pid_t pid) {
    // Signal 0 only checks; EPERM means a process exists that this one may not signal, so only
    // ESRCH counts as gone.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; with SIGXFSZ ignored, an oversized write fails with EFBIG
    // instead of ending the process.
    old_limit_ = limit.rlim_cur;
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The hard limit is read again and kept, so only the soft limit and the handler return to
    // their old values.
    limit.rlim_cur = old_limit_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, old_handler_);
}

// The lock lives in a forked child: a byte on ready tells the parent the lock is taken, and EOF on
// release tells the child to let go.
LockHolder::LockHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        char ignored;
        // Holds the lock until the other end closes.
        while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The only write end left; closing it in the destructor gives the child EOF, and its exit
    // releases the lock.
    release_fd_ = release[1];
    char byte = 0;
    // The parent closed its copy of ready[1], so a child that exits without writing leaves EOF
    // here and got is 0.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (got != 1) throw std::runtime_error("the lock holder could not take the lock on " + path);
}

LockHolder::~LockHolder() {
    ::close(release_fd_);
    int status = 0;
    // Reaping waits until the child has exited, so the lock is gone once the destructor returns.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace support
