/*
 * Small operating-system queries that keep nothing between calls: signal descriptions, a TCP
 * reachability probe and its loopback wrapper, WSL and root tests, and the user's name, home and
 * host name. The user lookups share one passwd reader that takes a pointer to the wanted field;
 * HomeDir and GetUsername try the environment first and fall back to it. CheckTcpPort resolves the
 * host, then tries each address in turn with a non-blocking connect bounded by one deadline.
 */
#include "platform/platform.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "util/deadline.hpp"

namespace platform {

// The conditional block switches between BSD-style and Linux-style wording and adds the signals
// named only in that branch; any other number prints as "signal N", so 99 gives "signal 99".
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
            return "signal " + std::to_string(signo);
    }
}

bool CheckTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // One deadline for the whole call, started before name resolution, so a slow first address
    // shortens the wait left for the next; resolution itself is not bounded by it.
    const util::Deadline deadline(std::chrono::steady_clock::now() + timeout);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    // The port goes in as a numeric service string; a resolution failure is simply false.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) {
        return false;
    }
    bool reached = false;
    // Stops at the first address that connects.
    for (addrinfo* address = addresses; address != nullptr && !reached;
         address = address->ai_next) {
#if defined(__APPLE__)
        const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0) continue;
        // Here the close-on-exec and non-blocking flags are set after creation; the other branch
        // asks for both in the socket call.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#else
        const int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
        if (fd < 0) continue;
#endif
        // The socket is non-blocking, so a connection not yet made returns EINPROGRESS; any other
        // error, such as a refusal, moves on to the next address.
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            reached = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            // Writable means the attempt finished either way, so SO_ERROR decides; an interrupted
            // poll retries with the time left, while a timeout or other poll failure leaves
            // reached false. A deadline already passed skips the wait.
            while (!deadline.Passed()) {
                const int ready = poll(&waiting, 1, deadline.PollTimeout());
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 1) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    reached =
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                break;
            }
        }
        ::close(fd);
    }
    freeaddrinfo(addresses);
    return reached;
}

bool LocalPortOpen(std::int64_t port, std::chrono::milliseconds timeout, const TcpProbe& probe) {
    // The range test runs on the 64-bit value before the cast, so 4294967376 cannot land on port
    // 80; out of range, the probe is never called.
    return port > 0 && port <= 65535 && probe("127.0.0.1", static_cast<int>(port), timeout);
}

bool IsWslFrom(std::string_view proc_version, const char* distro_name, const char* interop) {
    std::string lower(proc_version);
    // Through unsigned char, since tolower on a negative char is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos) {
        return true;
    }
    if (distro_name != nullptr && distro_name[0] != '\0') return true;
    return interop != nullptr && interop[0] != '\0';
}

bool IsWsl() {
    std::ifstream file("/proc/version", std::ios::binary);
    // A file that cannot be opened yields empty text, leaving the decision to WSL_DISTRO_NAME and
    // WSL_INTEROP.
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    return IsWslFrom(content, std::getenv("WSL_DISTRO_NAME"), std::getenv("WSL_INTEROP"));
}

bool IsRoot() {
    return ::geteuid() == 0;
}

namespace {

// One field of the current user's entry in the user database; empty when there is none.
std::string UserEntryField(char* passwd::*field) {
    // Sizes the buffer from the system's hint, 16384 when it gives none, and doubles it on ERANGE:
    // 16384 reaches 1048576 after six doublings, where growth stops and a further ERANGE yields
    // empty.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        // Looks up the real user id, not the effective one.
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->*field == nullptr) return {};
        // Copied into the returned string before the buffer holding the entry is freed.
        return found->*field;
    }
}

}  // namespace

std::string UserDatabaseName() {
    return UserEntryField(&passwd::pw_name);
}

std::string UserDatabaseHome() {
    return UserEntryField(&passwd::pw_dir);
}

util::Result<std::string> HomeDir() {
    // An empty HOME counts as unset; the error names the numeric user id.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    if (std::string home = UserDatabaseHome(); !home.empty()) return home;
    return util::Errorf(
        "cannot determine home directory: HOME is not set and the user database has no home "
        "for user {}",
        getuid());
}

std::string GetUsername() {
    // The first of these that is set and not empty wins, before the user database and finally
    // "unknown".
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    std::string name = UserDatabaseName();
    return name.empty() ? "unknown" : name;
}

std::string GetHostname() {
    char name[256] = {};
    // The array is zeroed and one byte held back, so the name stays terminated even if cut short;
    // failure or an empty name reads "unknown".
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

}  // namespace platform
