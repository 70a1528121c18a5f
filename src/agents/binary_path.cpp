// Where the tool finds its own executable, which every hook names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "agents/hooks.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"

namespace agents {

namespace {

bool statOk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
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
    return {platform::RunningExecutable(), searchPath, env("GOBIN"), env("GOPATH")};
}

std::string resolveBinaryPath() {
    return resolveBinaryPath(currentBinaryPathSources());
}

HookManager NewHookManager() {
    return HookManager(resolveBinaryPath(), platform::HomeDir, searchPath);
}

}  // namespace agents
