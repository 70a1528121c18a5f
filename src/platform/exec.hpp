// The one process runner: programs run with their output captured (or passed through), under
// a context and a time limit, and the search-path test. Nothing here prints.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace platform {

// The outcome of a program run by RunCommandWithOutput: its output, filled in whether or not
// it succeeded, and how it ended.
struct CommandResult {
    std::string stdout_text;  // trimmed of leading and trailing white space
    std::string stderr_text;  // trimmed the same way
    int exit_code = 0;        // exit status; -1 when ended by a signal; 1 when not run at all
    util::Status status;      // the run's error, as RunCommand words it but without stderr
};

// How long a child may run. A cancelled `context` or an elapsed `timeout` kills the child
// with everything it started (its process group) and the run fails.
struct RunOptions {
    const util::Context* context = nullptr;
    std::chrono::milliseconds timeout{0};  // zero: no time limit
    // The child writes to our own stdout and stderr instead of being captured; the result's
    // output is then empty.
    bool inherit_output = false;
    // The child may talk to the user on the terminal (sudo asking for a password): it stays in
    // our process group, the terminal's foreground one, where reading the terminal does not
    // stop it. A cancellation then kills the child alone; what it started lives on.
    bool terminal = false;
    // How long output is still read once the child has ended: a process it left behind may
    // hold its pipes open for ever.
    std::chrono::milliseconds output_grace{1000};
};

// Runs `name` with `args` (no shell), stdin from /dev/null, and waits for it and for the end
// of its output (at most `output_grace` past its own end). On exit status 0 gives its trimmed
// stdout; otherwise an error such as "exit status 1: <stderr>", "signal: killed" or
// `exec: "x": executable file not found in $PATH`.
util::Result<std::string> RunCommand(std::string_view name, const std::vector<std::string>& args,
                                     const RunOptions& options = {});

// Like RunCommand, but the output is always filled in and the error carries no stderr.
CommandResult RunCommandWithOutput(std::string_view name, const std::vector<std::string>& args,
                                   const RunOptions& options = {});

// Starts `name` with `args` (no shell) in a session of its own, stdio on /dev/null, and
// does not wait for it: only a failure to start is an error. An ended child is reaped by
// a later call or by ReapDetached, or adopted by init when this process exits; no thread is
// left behind.
util::Status StartDetached(std::string_view name, const std::vector<std::string>& args);

// Reaps the children of StartDetached that have ended, without waiting for the others: a
// long wait calls it now and then, so that none stays a zombie meanwhile.
void ReapDetached();

// True when `name` resolves to an executable file: itself when it holds a slash, else
// through the absolute directories of PATH (a match through "." or another relative entry
// does not count).
bool CommandExists(std::string_view name);

// The resolved path of `name` as CommandExists finds it, or empty.
std::string LookPath(std::string_view name);

// The process runner behind an interface, so code that runs programs can be handed a fake
// in tests.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual util::Result<std::string> Run(std::string_view name,
                                          const std::vector<std::string>& args,
                                          const RunOptions& options = {}) = 0;
    virtual CommandResult RunWithOutput(std::string_view name, const std::vector<std::string>& args,
                                        const RunOptions& options = {}) = 0;
    virtual bool Exists(std::string_view name) = 0;
};

// The runner that starts real processes.
CommandRunner& SystemRunner();

}  // namespace platform
