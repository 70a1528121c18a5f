/*
 * Creates a temporary tree per test with home, bin, a private tmux folder and a call log, refuses
 * a home that is the user's real one, and removes the tree on destruction. Programs under test get
 * the test process's environment, copied at construction, with host-specific variables dropped and
 * HOME, PATH, TZ and others set. Apply imposes that environment on the test process through a
 * ScopedEnv that restores each touched variable. Fake programs are shell scripts in bin that
 * append their call to the log that Calls reads back.
 */
#include "support/sandbox.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "util/shell.hpp"

extern char** environ;

namespace support {
namespace {

// The user's home as the account database and the starting environment name it, read
// before any test changes HOME.
const std::vector<fs::path>& RealHomes() {
    // Computed once, on the first call; the Sandbox constructor makes that call first, so the
    // paths come from before any Apply sets HOME, and weakly_canonical lets them match the
    // canonical home_ through symlinks.
    static const std::vector<fs::path> kHomes = [] {
        std::vector<fs::path> found;
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
            found.push_back(fs::weakly_canonical(home));
        }
        if (const passwd* entry = getpwuid(getuid());
            entry != nullptr && entry->pw_dir != nullptr) {
            found.push_back(fs::weakly_canonical(entry->pw_dir));
        }
        return found;
    }();
    return kHomes;
}

}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name.c_str());
        // Each old value is saved before the change; the destructor sets it back, or unsets a
        // variable that was unset before.
        saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

Sandbox::Sandbox() {
    RealHomes();  // remember the real home before anything changes HOME
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") + "/vopsel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    call_log_ = root_ / "calls.log";
    // Checked before anything is created in the home.
    for (const fs::path& real : RealHomes()) {
        if (home_ == real) {
            throw std::runtime_error("refusing to run a test in the real home " + real.string());
        }
    }
    fs::create_directories(home_);
    fs::create_directories(bin_);
    const fs::path tmux = root_ / "tmux";
    fs::create_directories(tmux);
    fs::permissions(tmux, fs::perms::owner_all);
    ::umask(022);

    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        env_.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    // Dropped so the host's tmux session, proxies, colour setting, web service address and WSL
    // variables do not reach the program under test.
    for (const char* name : {"TMUX", "TMUX_PANE", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY",
                             "NO_COLOR", "VOPSEL_WEB_URL", "WSL_DISTRO_NAME", "WSL_INTEROP"}) {
        env_.erase(name);
    }
    env_["HOME"] = home_.string();
    // The built-in web service is on the Internet; a test that does not name a fake one
    // gets a closed local port instead, so nothing leaves the machine.
    env_["VOPSEL_WEB_URL"] = "http://127.0.0.1:1";
    env_["TMUX_TMPDIR"] = tmux.string();
    env_["TZ"] = "UTC";
    env_["TERM"] = "xterm";
    // bin_ comes first, so a fake script shadows a real program of the same name.
    env_["PATH"] = bin_.string() + ":/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

ScopedEnv Sandbox::Apply() const {
    std::map<std::string, std::optional<std::string>> changes;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        // Every variable of the test process missing from env_ is unset, so while the ScopedEnv
        // lives the environment is exactly env_; for example, FOO=1 absent from env_ is unset,
        // then restored to 1.
        if (!env_.contains(name)) changes[name] = std::nullopt;
    }
    for (const auto& [name, value] : env_) changes[name] = value;
    return ScopedEnv(changes);
}

void Sandbox::WriteScript(const std::string& name, std::string_view body) const {
    std::string script = "#!/bin/sh\n";
    // "${*:+ $*}" adds a space and the arguments only when there are any, so a call without
    // arguments logs just the name.
    script += "printf '%s\\n' \"" + name + "${*:+ $*}\" >> " +
              util::ShellQuote(call_log_.string()) + "\n";
    script += body;
    if (!script.ends_with('\n')) script += '\n';
    WriteFile(bin_ / name, script, 0755);
}

std::vector<std::string> Sandbox::Calls() const {
    std::vector<std::string> lines;
    std::ifstream log(call_log_);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

fs::path Sandbox::WriteFile(const fs::path& path, std::string_view content, mode_t mode) const {
    fs::path target = Resolve(path);
    fs::create_directories(target.parent_path());
    {
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!file) throw std::runtime_error("cannot write " + target.string());
    }
    ::chmod(target.c_str(), mode);
    return target;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type; st
    // starts zeroed, so a failed stat gives 0.
    return st.st_mode & 07777;
}

std::string Sandbox::ReadFile(const fs::path& path) const {
    return support::ReadFile(Resolve(path));
}

}  // namespace support
