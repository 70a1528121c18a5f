/*
 * Forks a child that enters a new network namespace (through a user namespace when needed), sets
 * up loopback with the given addresses using the ip command, runs the body and reports through its
 * exit code. Exit code 77 means setup failed, and the parent maps it to kUnavailable; 0 maps to
 * passed, anything else to failed.
 */
#include "support/netns.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace support {
namespace {

constexpr int kUnavailable = 77;

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

bool EnterNamespace() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    // Not privileged: become root of a user namespace of our own first.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The result here is not checked; only the two map writes decide success.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Maps root inside the namespace to the caller's own ID, one ID wide: uid 1000 gives "0 1000
    // 1".
    return WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
           WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

bool Ip(const std::string& arguments) {
    const std::string line =
        "PATH=/usr/sbin:/sbin:/usr/bin:/bin ip " + arguments + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

}  // namespace

NetnsOutcome RunInNetNamespace(const std::vector<std::string>& addresses,
                               const std::function<void()>& body) {
    // Flushing before the fork keeps buffered output from being written once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return NetnsOutcome::kUnavailable;
    if (child == 0) {
        if (!EnterNamespace() || !Ip("link set lo up")) _exit(kUnavailable);
        for (const std::string& address : addresses) {
            if (!Ip("addr add " + address + "/32 dev lo")) _exit(kUnavailable);
        }
        try {
            body();
        } catch (...) {
            ADD_FAILURE() << "the test body threw";
        }
        const bool failed = ::testing::Test::HasFailure();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors copied from the parent, so the exit
        // code alone carries the result.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    // waitpid is retried until it succeeds, for example after a signal interrupts it.
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) return NetnsOutcome::kUnavailable;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? NetnsOutcome::kPassed
                                                         : NetnsOutcome::kFailed;
}

bool HideFiles(const std::vector<std::string>& paths) {
    // Private, so that the mounts below stay in this namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const std::string& path : paths) {
        // /dev/null bound over a file makes it read as empty. A missing path fails the mount, and
        // mounts already made stay in place.
        if (mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace support
