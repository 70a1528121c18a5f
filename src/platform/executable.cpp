#include "platform/executable.hpp"

#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "platform/file.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace platform {

std::optional<std::string> RunningExecutable() {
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
    std::string path(buf, static_cast<std::size_t>(n));
    // The kernel marks a file that was replaced or removed with " (deleted)"; a caller that
    // replaces or removes the executable works on the place, not the file that left it. A
    // file may also be named so: the text is the running file's own name when it leads to it.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted) && !SameFile(path, "/proc/self/exe")) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
#endif
}

}  // namespace platform
