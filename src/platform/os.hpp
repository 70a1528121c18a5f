// What the tool runs on: the build's platform words, WSL, root, and signal names.
#pragma once

#include <string>
#include <string_view>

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

bool IsWsl();
// The rule behind IsWsl, given /proc/version's text (empty when unreadable) and the two
// WSL variables (null when unset).
bool IsWslFrom(std::string_view proc_version, const char* distro_name, const char* interop);

// True when the tool runs with an effective user id of 0, where package managers need no
// sudo in front of them.
bool IsRoot();

// The lower-case description of a signal ("killed", "interrupt"), as exit errors print it.
std::string SignalName(int signo);

}  // namespace platform
