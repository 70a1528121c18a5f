/*
 * Gives the process's platform facts: lower-case signal descriptions for exit errors, whether it
 * runs under WSL, and whether its effective user id is 0. IsWsl gathers /proc/version and two
 * environment variables and hands them to IsWslFrom, which holds the rule alone so it can be tried
 * on given text.
 */
#include "platform/os.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file.hpp"
#include "util/error.hpp"
#include "util/strings.hpp"

namespace platform {

// The conditional block switches between BSD-style and Linux-style wording and adds the signals
// named only in that branch.
std::string SignalName(int signo) {
    switch (signo) {
        case SIGHUP:
            return "hangup";
        case SIGINT:
            return "interrupt";
        case SIGQUIT:
            return "quit";
        case SIGILL:
            return "illegal instruction";
        case SIGFPE:
            return "floating point exception";
        case SIGKILL:
            return "killed";
        case SIGSEGV:
            return "segmentation fault";
        case SIGPIPE:
            return "broken pipe";
        case SIGALRM:
            return "alarm clock";
        case SIGTERM:
            return "terminated";
        case SIGUSR1:
            return "user defined signal 1";
        case SIGUSR2:
            return "user defined signal 2";
        case SIGCHLD:
            return "child exited";
        case SIGCONT:
            return "continued";
        case SIGSTOP:
            return "stopped (signal)";
        case SIGTSTP:
            return "stopped";
        case SIGTTIN:
            return "stopped (tty input)";
        case SIGTTOU:
            return "stopped (tty output)";
        case SIGBUS:
            return "bus error";
        case SIGSYS:
            return "bad system call";
        case SIGURG:
            return "urgent I/O condition";
        case SIGXCPU:
            return "CPU time limit exceeded";
        case SIGXFSZ:
            return "file size limit exceeded";
        case SIGVTALRM:
            return "virtual timer expired";
        case SIGPROF:
            return "profiling timer expired";
        case SIGWINCH:
            return "window changed";
        case SIGIO:
            return "I/O possible";
#if defined(__APPLE__) || defined(__FreeBSD__)
        case SIGABRT:
            return "abort trap";
        case SIGTRAP:
            return "trace/BPT trap";
        case SIGEMT:
            return "EMT trap";
        case SIGINFO:
            return "information request";
#else
        case SIGABRT:
            return "aborted";
        case SIGTRAP:
            return "trace/breakpoint trap";
        case SIGSTKFLT:
            return "stack fault";
        case SIGPWR:
            return "power failure";
#endif
        default:
            // Any number not listed reads as its value, so 99 gives "signal 99".
            return "signal " + std::to_string(signo);
    }
}

bool IsWslFrom(std::string_view proc_version, const char* distro_name, const char* interop) {
    // Lower-cased first so "Microsoft" or "WSL" in any case match; the kernel text is checked
    // before either variable.
    const std::string lower = util::AsciiLower(proc_version);
    if (lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos) {
        return true;
    }
    // A variable set to the empty string counts as unset, here and for WSL_INTEROP below.
    if (distro_name != nullptr && distro_name[0] != '\0') return true;
    return interop != nullptr && interop[0] != '\0';
}

bool IsWsl() {
    // An unreadable file becomes empty text, which leaves the decision to the two variables.
    const std::string content = ReadFile("/proc/version").value_or(std::string());
    return IsWslFrom(content, std::getenv("WSL_DISTRO_NAME"), std::getenv("WSL_INTEROP"));
}

bool IsRoot() {
    // The effective id, so a set-user-id run as root counts even when the real user is not root.
    return ::geteuid() == 0;
}

}  // namespace platform
