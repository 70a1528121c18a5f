#include "platform/exec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>  // IWYU pragma: keep (SYS_pidfd_open)
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "util/deadline.hpp"
#include "util/fd.hpp"
#include "util/syserror.hpp"
#include "util/threads.hpp"
#include "util/utf8.hpp"
#include "util/wake.hpp"

extern char** environ;

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    return !S_ISDIR(info.st_mode) && (info.st_mode & 0111) != 0;
}

util::Error NotFoundError(std::string_view name) {
    return util::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name),
                       util::ErrorKind::kNotFound);
}

struct RawRun {
    std::string out;
    std::string err;
    int exit_code = 1;
    util::Status status;
};

// Tells when child `pid` has ended, without reaping it, so a run can wait for a child that
// closed its output but keeps running and still honour its context. Only the run reaps the
// child, after this watcher is gone, so the pid cannot be reused while the run may still
// signal it.
//
// On Linux a pidfd turns readable when the child ends, and the run polls it beside the pipes.
// Elsewhere (or on a kernel without pidfds) a thread waits for the child and wakes the run.
class ExitWatcher {
  public:
    ExitWatcher(pid_t pid, std::shared_ptr<util::WakePipe> wake) {
#if defined(__linux__) && defined(SYS_pidfd_open)
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd_.Valid()) return;
#endif
        started_ = thread_.Start([this, pid, wake = std::move(wake)] {
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            exited_.store(true);
            wake->Wake();
        });
    }
    // The thread is joined by its group, the last member, before the rest goes.
    ~ExitWatcher() = default;
    ExitWatcher(const ExitWatcher&) = delete;
    ExitWatcher& operator=(const ExitWatcher&) = delete;

    // The descriptor to poll for the child's end, or -1 when the thread wakes the run instead.
    int PollFd() const {
        return pidfd_.get();
    }
    // Poll found PollFd() readable.
    void MarkExited() {
        exited_.store(true);
    }
    bool Exited() const {
        return exited_.load();
    }
    // Fails when neither a pidfd nor a thread watches the child.
    const util::Status& Started() const {
        return started_;
    }

  private:
    util::FileDescriptor pidfd_;
    std::atomic<bool> exited_{false};
    util::Status started_;
    util::ThreadGroup thread_;
};

// One read from each of the two pipes that poll found ready; a pipe at its end (or failing)
// is taken out of `fds` and counted off `open`.
void ReadReady(pollfd* fds, std::string* const* sinks, int& open) {
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            fds[i].fd = -1;
            --open;
        }
    }
}

// The pipes a run reads: none when the child writes to our own stdout and stderr (poll
// passes over a negative descriptor).
int OpenCount(int out_fd, int err_fd) {
    return (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
}

// Reads both pipes until they end and the child has ended, and only as long as the context
// is not cancelled and the deadline (if any) has not passed. Once the child has ended, its
// pipes are read for `grace` at most: a grandchild may hold them open long after the child is
// gone. A stop for any reason leaves the pipes unread from then on. Ok when the child has
// finished; else why the run stopped waiting: cancelled, out of time, or the poll failed.
util::Status DrainUntil(int out_fd, int err_fd, std::string& out, std::string& err,
                        const util::WakePipe& wake, ExitWatcher& watcher,
                        const util::Context* context, int signal_fd, const util::Deadline& deadline,
                        std::chrono::milliseconds grace) {
    // The signal descriptor needs no handling here: the loop asks the context each time round.
    pollfd fds[5] = {{out_fd, POLLIN, 0},
                     {err_fd, POLLIN, 0},
                     {wake.ReadFd(), POLLIN, 0},
                     {watcher.PollFd(), POLLIN, 0},
                     {signal_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = OpenCount(out_fd, err_fd);
    util::Deadline output_closes;
    while (true) {
        if (watcher.Exited()) {
            // A child that has ended with its output read is finished, even if a cancellation
            // came meanwhile: its result is whole.
            if (open == 0) return util::Ok();
            if (!output_closes.IsSet()) output_closes = util::Deadline::FromTimeout(grace);
            if (!output_closes.IsSet() || output_closes.Passed()) return util::Ok();
        }
        if (context != nullptr && context->Cancelled()) return util::CanceledError();
        if (deadline.Passed()) return util::DeadlineExceededError();
        const int timeout =
            output_closes.IsSet() && (!deadline.IsSet() || output_closes.Left() < deadline.Left())
                ? output_closes.PollTimeout()
                : deadline.PollTimeout();
        if (poll(fds, 5, timeout) < 0) {
            if (errno == EINTR) continue;
            // Nothing is left to wait with; end the child rather than hang.
            return util::SystemError("poll", errno);
        }
        if (fds[2].revents != 0) wake.Clear();
        if (fds[3].revents != 0) {
            watcher.MarkExited();
            fds[3].fd = -1;  // it stays readable: polling it again would spin
        }
        ReadReady(fds, sinks, open);
    }
}

// What a stopped child wrote before it was killed is already in the pipes: one read of each
// that is ready, without waiting (a grandchild may keep them open and keep writing).
void ReadWhatIsThere(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    if (poll(fds, 2, 0) > 0) ReadReady(fds, sinks, open);
}

// Where a child's stdout or stderr goes besides a pipe of the run.
constexpr int kNullDevice = -1;
constexpr int kInherited = -2;  // ours, whatever it is

// Where a child stands among the processes of our terminal.
enum class Standing {
    kOurGroup,    // beside us, in the terminal's foreground when we are
    kOwnGroup,    // a process group of its own, which one kill ends with all it started
    kOwnSession,  // cut off from our terminal altogether
};

// Starts `path` with `args`: stdin from /dev/null, stdout and stderr on the given
// descriptors (or kNullDevice, kInherited), and nothing else of ours. The child starts with no
// blocked signal and default dispositions, whatever the process itself blocks (util's signal
// capture blocks SIGINT, SIGTERM and SIGHUP and takes them through a signalfd, or its signal
// thread) or ignores. Returns 0 or the spawn's error number.
int SpawnChild(const std::string& path, const std::vector<std::string>& args, int out_fd,
               int err_fd, Standing standing, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (const auto& [fd, target] : {std::pair{out_fd, STDOUT_FILENO}, {err_fd, STDERR_FILENO}}) {
        if (fd == kInherited) continue;
        if (fd == kNullDevice) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        }
    }
#if defined(__GLIBC__) || defined(__FreeBSD__)
    // Descriptors that other code opened without close-on-exec (a listening socket, say)
    // stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (standing == Standing::kOwnSession) flags |= POSIX_SPAWN_SETSID;
    if (standing == Standing::kOwnGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const int spawn_error =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawn_error;
}

// `name` itself when it holds a slash, else its match on PATH; empty when there is none.
std::string ResolveProgram(std::string_view name) {
    return name.find('/') == std::string_view::npos ? LookPath(name) : std::string(name);
}

void SetExitResult(int status, RawRun& result) {
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
        if (result.exit_code != 0) result.status = util::Errorf("exit status {}", result.exit_code);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = -1;
        std::string text = "signal: " + SignalName(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        result.status = util::Error(std::move(text));
    }
}

util::Status Reap(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::SystemError("wait", errno);
    }
    return util::Ok();
}

RawRun Run(std::string_view name, const std::vector<std::string>& args, const RunOptions& options) {
    RawRun result;
    // A run under a context that is already cancelled does not start.
    if (options.context != nullptr && options.context->Cancelled()) {
        result.status = util::CanceledError();
        return result;
    }
    const std::string path = ResolveProgram(name);
    if (path.empty()) {
        result.status = NotFoundError(name);
        return result;
    }

    // A pipe for each of the child's outputs, unless it writes to ours.
    util::FileDescriptor out_read, out_write, err_read, err_write;
    auto make_pipe = [](util::FileDescriptor& read_end, util::FileDescriptor& write_end) {
        int fds[2];
        if (!util::CloexecPipe(fds)) return false;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        return true;
    };
    if (!options.inherit_output &&
        (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))) {
        result.status = util::SystemError("pipe", errno);
        return result;
    }

    // Woken by the context's cancel callback (on any thread) and by the exit watcher.
    const std::shared_ptr<util::WakePipe> wake = util::WakePipe::Make();
    if (!wake) {
        result.status = util::SystemError("pipe", errno);
        return result;
    }

    pid_t pid = 0;
    const int out_target = options.inherit_output ? kInherited : out_write.get();
    const int err_target = options.inherit_output ? kInherited : err_write.get();
    // A child that leaves the terminal alone gets a group of its own, so that stopping it
    // also ends what it started (`bash -c 'apt update && ...'`).
    const Standing standing = options.terminal ? Standing::kOurGroup : Standing::kOwnGroup;
    const int spawn_error = SpawnChild(path, args, out_target, err_target, standing, pid);
    if (spawn_error != 0) {
        result.status = util::SystemError("fork/exec " + path, spawn_error);
        return result;
    }
    out_write.reset();
    err_write.reset();

    int status = 0;
    util::Status drained;
    {
        util::Context::Subscription subscription;
        int signal_fd = -1;
        if (options.context != nullptr) {
            subscription = util::WakePipe::OnCancel(*options.context, wake, signal_fd);
        }
        ExitWatcher watcher(pid, wake);
        if (!watcher.Started()) {
            // Nothing would tell the run of the child's end: it is not left running unwatched.
            ::kill(pid, SIGKILL);
            (void)Reap(pid, status);
            result.status = watcher.Started().error().Wrap("watch child");
            return result;
        }
        drained = DrainUntil(out_read.get(), err_read.get(), result.out, result.err, *wake, watcher,
                             options.context, signal_fd,
                             util::Deadline::FromTimeout(options.timeout), options.output_grace);
        // The child is reaped only after the watcher is gone (its thread, if any, joined once
        // the child has ended), so neither its pid nor its group's id can belong to another
        // process yet; an ended child ignores it.
        if (!drained) ::kill(standing == Standing::kOwnGroup ? -pid : pid, SIGKILL);
    }
    if (util::Status waited = Reap(pid, status); !waited) {
        result.status = waited.error();
        return result;
    }
    if (!drained) {
        ReadWhatIsThere(out_read.get(), err_read.get(), result.out, result.err);
    }
    SetExitResult(status, result);
    // A child stopped for the context or the time limit failed for that reason, whatever
    // its end looked like.
    if (!drained) result.status = drained;
    return result;
}

class SystemCommandRunner final : public CommandRunner {
  public:
    util::Result<std::string> Run(std::string_view name, const std::vector<std::string>& args,
                                  const RunOptions& options) override {
        return RunCommand(name, args, options);
    }
    CommandResult RunWithOutput(std::string_view name, const std::vector<std::string>& args,
                                const RunOptions& options) override {
        return RunCommandWithOutput(name, args, options);
    }
    bool Exists(std::string_view name) override { return CommandExists(name); }
};

}  // namespace

std::string LookPath(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return IsExecutableFile(path) ? path : std::string();
    }
    const char* search = std::getenv("PATH");
    if (search == nullptr) return {};
    std::string_view rest(search);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the working directory: relative, so it does not count.
        if (!dir.empty() && dir[0] == '/') {
            std::string path(dir);
            path += '/';
            path += name;
            if (IsExecutableFile(path)) return path;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool CommandExists(std::string_view name) {
    return !LookPath(name).empty();
}

util::Result<std::string> RunCommand(std::string_view name, const std::vector<std::string>& args,
                                     const RunOptions& options) {
    RawRun raw = Run(name, args, options);
    if (raw.status) return std::string(util::TrimUnicodeSpace(raw.out));
    const util::Error& error = raw.status.error();
    const std::string_view stderr_text = util::TrimUnicodeSpace(raw.err);
    if (stderr_text.empty()) return error;
    return util::Error(fmt::format("{}: {}", error.Message(), stderr_text), error.Kind());
}

CommandResult RunCommandWithOutput(std::string_view name, const std::vector<std::string>& args,
                                   const RunOptions& options) {
    RawRun raw = Run(name, args, options);
    return {std::string(util::TrimUnicodeSpace(raw.out)),
            std::string(util::TrimUnicodeSpace(raw.err)), raw.exit_code, std::move(raw.status)};
}

CommandRunner& SystemRunner() {
    static SystemCommandRunner runner;
    return runner;
}

namespace {

std::mutex& DetachedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<pid_t>& DetachedChildren() {
    static std::vector<pid_t> children;
    return children;
}

}  // namespace

void ReapDetached() {
    std::lock_guard lock(DetachedMutex());
    auto& children = DetachedChildren();
    std::erase_if(children, [](pid_t pid) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

util::Status StartDetached(std::string_view name, const std::vector<std::string>& args) {
    const std::string path = ResolveProgram(name);
    if (path.empty()) {
        return NotFoundError(name);
    }
    ReapDetached();
    pid_t pid = 0;
    if (const int spawn_error =
            SpawnChild(path, args, kNullDevice, kNullDevice, Standing::kOwnSession, pid);
        spawn_error != 0) {
        return util::SystemError("fork/exec " + path, spawn_error);
    }
    // No thread waits for it: such a thread could outlive the command (a launcher may run
    // for as long as the program it opened). The child is reaped by a later call once it has
    // ended, or adopted by init when this process exits.
    std::lock_guard lock(DetachedMutex());
    DetachedChildren().push_back(pid);
    return util::Ok();
}

}  // namespace platform
