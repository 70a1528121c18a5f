/*
 * Drives the per-agent hook operations from one fixed table: each Agent row pairs a tool name with
 * member-function pointers for install, uninstall and the installed check, plus the folder and
 * file names that locate its settings. Install and Uninstall ask home_dir_ once and pass the
 * result to ForEachPresentAgent. That function skips agents whose folder is absent and folds every
 * failure into one error through AppendError and JoinErrors. GetStatus and ValidateBinaryPaths
 * walk the same table in the same order but turn a missing home into an empty result. BackupConfig
 * copies a settings file before an installation rewrites it.
 */
#include "agents/hooks.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "agents/json_hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"
#include "platform/user.hpp"
#include "util/shell.hpp"

namespace agents {

namespace {

// One row per agent; install and uninstall are pointers to const member functions of HookManager,
// called as (hooks.*(agent.*step))(home).
struct Agent {
    using Step = util::Status (HookManager::*)(const std::string& home) const;
    std::string_view tool;
    Step install;
    Step uninstall;
    bool (HookManager::*installed)(const std::string&) const;
    AgentFiles files;
};

// Always handled in this order.
constexpr std::array<Agent, 3> kAgents{{
    {"claude",
     &HookManager::InstallClaudeHook,
     &HookManager::UninstallClaudeHook,
     &HookManager::IsClaudeHookInstalled,
     {config::kClaudeDir, config::kClaudeAlternateDir, config::kClaudeSettingsFile}},
    {"codex",
     &HookManager::InstallCodexHook,
     &HookManager::UninstallCodexHook,
     &HookManager::IsCodexHookInstalled,
     {config::kCodexDir, "", config::kCodexConfigFile}},
    {"gemini",
     &HookManager::InstallGeminiHook,
     &HookManager::UninstallGeminiHook,
     &HookManager::IsGeminiHookInstalled,
     {config::kGeminiDir, "", config::kGeminiSettingsFile}},
}};

// Runs `step` for every agent whose folder is there, `verb` naming it in the errors; a failing
// agent does not stop the others, and all failures come back joined.
util::Status ForEachPresentAgent(const HookManager& hooks, const util::Result<std::string>& home,
                                 Agent::Step Agent::*step, std::string_view verb) {
    // A failed home lookup comes back as it is, before any agent is tried.
    if (!home) return home.error();
    ErrorList errors;
    for (const Agent& agent : kAgents) {
        if (!HasToolConfigDir(*home, agent.tool)) continue;
        // Only failures are kept, each wrapped with its step, such as "install codex hook".
        AppendError(errors, fmt::format("{} {} hook", verb, agent.tool),
                    (hooks.*(agent.*step))(*home));
    }
    // With claude and gemini failing this gives "some hooks failed to install: [<claude error>
    // <gemini error>]"; a single failure comes back alone, without that prefix.
    return JoinErrors(errors, fmt::format("some hooks failed to {}", verb));
}

}  // namespace

const AgentFiles* FindAgentFiles(std::string_view tool) {
    for (const Agent& agent : kAgents) {
        if (agent.tool == tool) return &agent.files;
    }
    return nullptr;
}

// An unknown tool gives ""; otherwise home, the agent's dir and its file are joined, always with
// dir and never with alternate_dir.
std::string SettingsPath(const std::string& home, std::string_view tool) {
    const AgentFiles* files = FindAgentFiles(tool);
    if (files == nullptr) return "";
    return platform::JoinPath(platform::JoinPath(home, files->dir), files->file);
}

HookManager::HookManager(std::string binary_path, HomeDirFunc home_dir, LookPathFunc look_path)
    : binary_path_(std::move(binary_path)),
      home_dir_(home_dir ? std::move(home_dir) : HomeDirFunc(&platform::HomeDir)),
      look_path_(look_path ? std::move(look_path) : LookPathFunc(&SearchPath)) {}

std::string HookManager::QuotedBinaryPath() const {
    return util::ShellQuote(binary_path_);
}

// The literal "notify hook" in this command is the marker by which IsOurHook recognises the tool's
// JSON entries.
std::string HookManager::GetHookCommand(std::string_view tool, std::string_view event) const {
    return fmt::format("{} notify hook --tool={} --event={}", QuotedBinaryPath(), tool, event);
}

util::Status HookManager::Install() const {
    return ForEachPresentAgent(*this, home_dir_(), &Agent::install, "install");
}

util::Status HookManager::Uninstall() const {
    return ForEachPresentAgent(*this, home_dir_(), &Agent::uninstall, "uninstall");
}

std::vector<HookStatus> HookManager::GetStatus() const {
    std::vector<HookStatus> statuses;
    auto found = home_dir_();
    if (!found) return statuses;  // without a home no agent can be found
    const std::string& home = *found;
    for (const Agent& agent : kAgents) {
        if (!HasToolConfigDir(home, agent.tool)) continue;
        statuses.push_back({std::string(agent.tool), (this->*agent.installed)(home)});
    }
    return statuses;
}

std::vector<std::string> HookManager::ValidateBinaryPaths() const {
    std::vector<std::string> stale;
    auto found = home_dir_();
    if (!found) return stale;
    const std::string& home = *found;
    for (const Agent& agent : kAgents) {
        if (!HasToolConfigDir(home, agent.tool)) continue;
        std::string path = GetHookBinaryPath(home, agent.tool);
        // An agent without a hook gives "" and is never reported.
        if (!path.empty() && !BinaryExists(path)) stale.push_back(std::move(path));
    }
    return stale;
}

std::string HookManager::GetHookBinaryPath(const std::string& home, std::string_view tool) const {
    if (tool == "codex") return GetCodexHookBinaryPath(home);
    // The other agents keep their hooks in JSON settings.
    const std::string path = SettingsPath(home, tool);
    return path.empty() ? "" : GetJsonHookBinaryPath(path);
}

bool HookManager::BinaryExists(const std::string& path) const {
    // A bare name, such as the fallback "vopsel" from ResolveBinaryPath, is looked up through
    // look_path_ rather than in the working directory.
    if (path.find('/') != std::string::npos) return platform::Exists(path);
    return look_path_(path).has_value();
}

// Each call overwrites the previous copy.
util::Status BackupConfig(const std::string& path) {
    auto bytes = platform::ReadFileIfExists(path);
    if (!bytes) return bytes.error().Wrap("read config for backup");
    if (!*bytes) return util::Ok();
    return platform::ReplaceFile(path + ".vopsel.bak", **bytes, {.new_file_mode = 0600});
}

void AppendError(ErrorList& errors, std::string_view step, const util::Status& status) {
    if (!status) errors.push_back(status.error().Wrap(step));
}

util::Status JoinErrors(const ErrorList& errors, std::string_view message) {
    if (errors.empty()) return util::Ok();
    if (errors.size() == 1) return errors.front();
    std::string list;
    for (const util::Error& error : errors) {
        if (!list.empty()) list += ' ';
        list += error.Message();
    }
    return util::Errorf("{}: [{}]", message, list);
}

}  // namespace agents
