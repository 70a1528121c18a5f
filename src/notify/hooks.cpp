/*
 * Installs, removes and inspects each supported agent's notification hooks through a fixed table.
 * The table pairs each agent with its member functions and its config file location. Every public
 * operation reads the home directory once, skips the agents for which toolConfigDir gives nothing,
 * and visits the rest in table order. Failures are collected per agent instead of stopping the
 * loop, then merged into one status. Shared helpers back up a config file and join errors.
 */
#include "notify/hooks.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "notify/agent_files.hpp"
#include "notify/json_hooks.hpp"

namespace notify {

namespace {

struct Agent {
    std::string_view tool;
    // These are pointers to const member functions, called as (this->*install)(home), which keeps
    // the table constexpr.
    util::Status (HookManager::*install)(const std::string&) const;
    util::Status (HookManager::*uninstall)(const std::string&) const;
    bool (HookManager::*installed)(const std::string&) const;
    std::string_view dir;   // under the home directory
    std::string_view file;  // in that directory
};

// Always handled in this order.
constexpr std::array<Agent, 3> kAgents{{
    {"claude", &HookManager::installClaudeHook, &HookManager::uninstallClaudeHook,
     &HookManager::isClaudeHookInstalled, ".claude", "settings.json"},
    {"codex", &HookManager::installCodexHook, &HookManager::uninstallCodexHook,
     &HookManager::isCodexHookInstalled, ".codex", "config.toml"},
    {"gemini", &HookManager::installGeminiHook, &HookManager::uninstallGeminiHook,
     &HookManager::isGeminiHookInstalled, ".gemini", "settings.json"},
}};

std::string agentFile(const std::string& home, const Agent& agent) {
    return joinPath(joinPath(home, agent.dir), agent.file);
}

}  // namespace

HookManager::HookManager(std::string binary_path, HomeDirFunc home_dir, LookPathFunc look_path)
    : binary_path_(std::move(binary_path)),
      home_dir_(std::move(home_dir)),
      look_path_(std::move(look_path)) {}

std::string HookManager::QuotedBinaryPath() const {
    return shellQuote(binary_path_);
}

// The binary path is shell-quoted so the agent's command string keeps it as one word. For example,
// gemini and stop give the quoted path followed by "notify hook --tool=gemini --event=stop".
std::string HookManager::GetHookCommand(std::string_view tool, std::string_view event) const {
    return fmt::format("{} notify hook --tool={} --event={}", QuotedBinaryPath(), tool, event);
}

util::Status HookManager::Install() const {
    std::string home = home_dir_();
    ErrorList errors;
    for (const Agent& agent : kAgents) {
        // An agent skipped here produces neither an error nor a status entry.
        if (!toolConfigDir(home, agent.tool)) continue;
        // One agent's failure does not stop the others. Each error is wrapped with its step, such
        // as "install codex hook".
        AppendError(errors, fmt::format("install {} hook", agent.tool),
                    (this->*agent.install)(home));
    }
    return JoinErrors(errors, "some hooks failed to install");
}

util::Status HookManager::Uninstall() const {
    std::string home = home_dir_();
    ErrorList errors;
    for (const Agent& agent : kAgents) {
        if (!toolConfigDir(home, agent.tool)) continue;
        AppendError(errors, fmt::format("uninstall {} hook", agent.tool),
                    (this->*agent.uninstall)(home));
    }
    return JoinErrors(errors, "some hooks failed to uninstall");
}

std::vector<HookStatus> HookManager::GetStatus() const {
    std::string home = home_dir_();
    std::vector<HookStatus> statuses;
    for (const Agent& agent : kAgents) {
        if (!toolConfigDir(home, agent.tool)) continue;
        statuses.push_back(
            {std::string(agent.tool), (this->*agent.installed)(home), agentFile(home, agent)});
    }
    return statuses;
}

std::vector<std::string> HookManager::ValidateBinaryPaths() const {
    std::string home = home_dir_();
    std::vector<std::string> stale;
    for (const Agent& agent : kAgents) {
        if (!toolConfigDir(home, agent.tool)) continue;
        std::string path = getHookBinaryPath(home, agent.tool);
        // An empty path means the agent's file named no hook binary, so it is not reported as
        // stale.
        if (!path.empty() && !binaryExists(path)) stale.push_back(std::move(path));
    }
    return stale;
}

std::string HookManager::getHookBinaryPath(const std::string& home, std::string_view tool) const {
    // Indices 0 and 2 are the claude and gemini rows. Reordering kAgents would point these lookups
    // at the wrong file.
    if (tool == "claude") return getJSONHookBinaryPath(agentFile(home, kAgents[0]));
    if (tool == "codex") return getCodexHookBinaryPath(home);
    if (tool == "gemini") return getJSONHookBinaryPath(agentFile(home, kAgents[2]));
    return "";
}

bool HookManager::binaryExists(const std::string& path) const {
    // A value with a slash is checked as a file path with stat, and any stat success counts as
    // present. A bare name is searched through look_path_.
    if (path.find('/') != std::string::npos) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    return look_path_(path).has_value();
}

util::Status backupConfig(const std::string& path) {
    struct stat st {};
    // Only a missing file skips the backup. Any other stat failure still goes on to the read,
    // which then reports the error.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return util::Ok();
    auto bytes = readFile(path);
    if (!bytes) return bytes.error().wrap("read config for backup");
    // The copy always goes to the same name beside the config file, with mode 0600.
    return replaceFile(path + ".vopsel.bak", *bytes, 0600);
}

void AppendError(ErrorList& errors, std::string_view step, const util::Status& status) {
    if (!status) errors.push_back(status.error().wrap(step));
}

util::Status JoinErrors(const ErrorList& errors, std::string_view message) {
    if (errors.empty()) return util::Ok();
    // A single error is returned as it is, without the summary message.
    if (errors.size() == 1) return errors.front();
    std::string list;
    for (const util::Error& error : errors) {
        // Several errors are joined with spaces inside brackets, as in "some hooks failed to
        // install: [a b]".
        if (!list.empty()) list += ' ';
        list += error.message();
    }
    return util::errorf("{}: [{}]", message, list);
}

}  // namespace notify
