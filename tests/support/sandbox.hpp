// A private world for one test: a temporary HOME (never the real one), a bin directory of
// fake programs first on PATH with a log of their calls, a private TMUX_TMPDIR with TMUX
// unset, proxy variables cleared, TZ=UTC and umask 022.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

namespace fs = std::filesystem;

// Environment changes for the test process itself, undone when it goes out of scope.
// A value of nullopt unsets the variable.
class ScopedEnv {
  public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The whole file at `path`; empty when it cannot be read.
std::string ReadFile(const fs::path& path);
// The permission bits (07777) of what `path` names; 0, and a test failure, when it cannot
// be stat'ed.
mode_t ModeOf(const fs::path& path);

class Sandbox {
  public:
    // Throws (failing the test) when the temporary home would be the real one.
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& Root() const { return root_; }
    const fs::path& Home() const { return home_; }
    const fs::path& Bin() const { return bin_; }

    // The environment a program under test gets: the test's own, with the changes above.
    std::map<std::string, std::string> Env() const { return env_; }
    void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
    void UnsetEnv(const std::string& name) { env_.erase(name); }

    // Applies HOME, PATH and the rest of Env() to the test process until the result dies,
    // for in-process code that reads them.
    [[nodiscard]] ScopedEnv Apply() const;

    // Writes bin/<name>, a /bin/sh script that first appends its call ("name arg...") to the
    // call log and then runs `body`.
    void WriteScript(const std::string& name, std::string_view body) const;
    // The logged calls of all fake programs, one "name arg1 arg2" per call, in order.
    std::vector<std::string> Calls() const;

    // Writes a file (parents created); relative paths are taken under Home().
    fs::path WriteFile(const fs::path& path, std::string_view content, mode_t mode = 0644) const;
    std::string ReadFile(const fs::path& path) const;

  private:
    fs::path Resolve(const fs::path& path) const {
        return path.is_absolute() ? path : home_ / path;
    }

    fs::path root_;
    fs::path home_;
    fs::path bin_;
    fs::path call_log_;
    std::map<std::string, std::string> env_;
};

}  // namespace support
