// Small operating-system services shared by the commands: running programs with their
// output captured, the search-path test, a TCP probe, WSL detection, and the home
// directory, user and host names. Nothing here prints or keeps state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace platform {

// The build's platform words, as release assets and the installers name them.
constexpr std::string_view OsName() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "linux";
#endif
}

constexpr std::string_view ArchName() {
#if defined(__aarch64__) || defined(__arm64__)
    return "arm64";
#else
    return "amd64";
#endif
}

// The outcome of a program run by RunCommandWithOutput.
struct CommandResult {
    std::string stdout_text;  // trimmed of leading and trailing white space
    std::string stderr_text;  // trimmed the same way
    int exit_code = 0;        // exit status; -1 when ended by a signal; 1 when not run at all
};

// How long a child may run. A cancelled `context` or an elapsed `timeout` kills the child
// and the run fails.
struct RunOptions {
    const util::Context* context = nullptr;
    std::chrono::milliseconds timeout{0};  // zero: no time limit
    // The child writes to our own stdout and stderr instead of being captured; the result's
    // output is then empty.
    bool inherit_output = false;
};

// Runs `name` with `args` (no shell), stdin from /dev/null, and waits for it. On exit
// status 0 gives its trimmed stdout; otherwise an error such as "exit status 1: <stderr>",
// "signal: killed" or `exec: "x": executable file not found in $PATH`.
util::Result<std::string> RunCommand(std::string_view name, const std::vector<std::string>& args,
                                     const RunOptions& options = {});

// Like RunCommand, but the result is always filled in and the error carries no stderr.
std::pair<CommandResult, util::Status> RunCommandWithOutput(std::string_view name,
                                                            const std::vector<std::string>& args,
                                                            const RunOptions& options = {});

// Starts `name` with `args` (no shell) in a session of its own, stdio on /dev/null, and
// does not wait for it: only a failure to start is an error. An ended child is reaped by
// a later call, or adopted by init when this process exits; no thread is left behind.
util::Status StartDetached(std::string_view name, const std::vector<std::string>& args);

// True when `name` resolves to an executable file: itself when it holds a slash, else
// through the absolute directories of PATH (a match through "." or another relative entry
// does not count).
bool CommandExists(std::string_view name);

// The resolved path of `name` as CommandExists finds it, or empty.
std::string LookPath(std::string_view name);

// The running executable as the platform reports it: on Linux the kernel's link, already
// free of symbolic links (after the file has been replaced it reads "<path> (deleted)");
// on macOS the path the program was started by. nullopt when the system does not say.
std::optional<std::string> RunningExecutable();

// True when a TCP connection to host:port opens within `timeout` (closed at once).
bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout);
// CheckTcpPort or a stand-in for it.
using TcpProbe =
    std::function<bool(const std::string& host, int port, std::chrono::milliseconds timeout)>;

// True when `port` is a TCP port (1 to 65535) and `probe` finds 127.0.0.1:`port` open
// within `timeout`. Nothing can listen on a port outside the range, so it is not probed.
bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe);

bool IsWsl();
// The rule behind IsWsl, given /proc/version's text (empty when unreadable) and the two
// WSL variables (null when unset).
bool IsWslFrom(std::string_view proc_version, const char* distro_name, const char* interop);

// True when the tool runs with an effective user id of 0, where package managers need no
// sudo in front of them.
bool IsRoot();

// The home directory every caller uses: HOME when set and not empty, else the user
// database's entry, else an error (never a relative path).
util::Result<std::string> HomeDir();
std::string GetUsername();
// The current user's login name and home directory in the user database; empty when the
// lookup fails.
std::string UserDatabaseName();
std::string UserDatabaseHome();
std::string GetHostname();

// The lower-case description of a signal ("killed", "interrupt"), as exit errors print it.
std::string SignalName(int signo);

// The process runner behind an interface, so code that runs programs can be handed a fake
// in tests.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual util::Result<std::string> Run(std::string_view name,
                                          const std::vector<std::string>& args,
                                          const RunOptions& options = {}) = 0;
    virtual std::pair<CommandResult, util::Status> RunWithOutput(
        std::string_view name, const std::vector<std::string>& args,
        const RunOptions& options = {}) = 0;
    virtual bool Exists(std::string_view name) = 0;
};

// The runner that starts real processes.
CommandRunner& SystemRunner();

}  // namespace platform
