// Where the tool finds its own executable, which every hook names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#include "notify/hooks.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"

namespace notify {

namespace {

bool statOk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// The running executable as the platform reports it. On Linux the kernel's link is already
// free of symbolic links; after an update has replaced the file it reads "<path> (deleted)",
// which does not exist, so the search goes on.
std::optional<std::string> runningExecutable() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
    path.resize(path.find('\0'));
    return path;
#elif defined(__FreeBSD__)
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    char buf[4096];
    size_t size = sizeof buf;
    if (::sysctl(mib, 4, buf, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
    return std::string(buf);
#else
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
#endif
}

// The search of PATH as the OS helpers do it: relative entries never match.
std::optional<std::string> searchPath(std::string_view name) {
    std::string found = platform::LookPath(name);
    if (found.empty()) return std::nullopt;
    return found;
}

}  // namespace

std::string resolveBinaryPath(const BinaryPathSources& sources) {
    if (sources.running && !sources.running->empty() && statOk(*sources.running)) {
        return *sources.running;
    }
    if (sources.look_path) {
        if (auto found = sources.look_path("vopsel")) return *found;
    }
    if (!sources.gobin.empty()) {
        std::string path = platform::JoinPath(sources.gobin, "vopsel");
        if (statOk(path)) return path;
    }
    if (!sources.gopath.empty()) {
        std::string path = platform::JoinPath(platform::JoinPath(sources.gopath, "bin"), "vopsel");
        if (statOk(path)) return path;
    }
    return "vopsel";
}

BinaryPathSources currentBinaryPathSources() {
    return {runningExecutable(), searchPath, env("GOBIN"), env("GOPATH")};
}

std::string resolveBinaryPath() {
    return resolveBinaryPath(currentBinaryPathSources());
}

HookManager NewHookManager() {
    return HookManager(resolveBinaryPath(), platform::HomeDir, searchPath);
}

}  // namespace notify
