// Where the tool finds its own executable, which every hook names.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "agents/hooks.hpp"
#include "platform/exec.hpp"
#include "platform/executable.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

// An unset variable and one set to the empty string both come back as "", so ResolveBinaryPath
// skips either.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

}  // namespace

// Adapts platform::LookPath, whose empty string means not found, to the optional that LookPathFunc
// expects.
std::optional<std::string> SearchPath(std::string_view name) {
    std::string found = platform::LookPath(name);
    if (found.empty()) return std::nullopt;
    return found;
}

std::string ResolveBinaryPath(const BinaryPathSources& sources) {
    // An empty running path is rejected before the filesystem is asked, and a reported path that
    // no longer exists falls through to the next source.
    if (sources.running && !sources.running->empty() && platform::Exists(*sources.running)) {
        return *sources.running;
    }
    if (sources.look_path) {
        if (auto found = sources.look_path("vopsel")) return *found;
    }
    if (!sources.gobin.empty()) {
        std::string path = platform::JoinPath(sources.gobin, "vopsel");
        if (platform::Exists(path)) return path;
    }
    if (!sources.gopath.empty()) {
        std::string path = platform::JoinPath(platform::JoinPath(sources.gopath, "bin"), "vopsel");
        if (platform::Exists(path)) return path;
    }
    return "vopsel";
}

BinaryPathSources CurrentBinaryPathSources() {
    return {platform::RunningExecutable(), SearchPath, Env("GOBIN"), Env("GOPATH")};
}

std::string ResolveBinaryPath() {
    return ResolveBinaryPath(CurrentBinaryPathSources());
}

// The empty functions make the constructor fall back to platform::HomeDir and SearchPath.
HookManager NewHookManager() {
    return HookManager(ResolveBinaryPath(), {}, {});
}

}  // namespace agents
