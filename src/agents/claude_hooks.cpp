// Claude Code keeps the tool's hooks in ~/.claude/settings.json: one entry under Stop and
// one under Notification (matcher "*"), each last in its list.
#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

std::string ClaudeSettingsPath(const std::string& home) {
    return platform::JoinPath(platform::JoinPath(home, config::kClaudeDir),
                              config::kClaudeSettingsFile);
}

}  // namespace

util::Status HookManager::InstallClaudeHook(const std::string& home) const {
    std::string path = ClaudeSettingsPath(home);
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().Wrap("read claude config");
    auto document = SettingsForInstall(*text);
    if (!document) {
        return util::Error("claude config file format error: please check JSON syntax and retry");
    }
    (void)BackupConfig(path);  // a copy that cannot be made never stops the installation

    json::Document& doc = *document;
    json::Document hooks = json::Document::object();
    if (auto found = doc.find("hooks"); found != doc.end() && found->is_object()) {
        hooks = std::move(*found);
    }
    hooks["Stop"] =
        ReplaceHook(hooks.value("Stop", json::Document()), GetHookCommand("claude", "stop"), "");
    hooks["Notification"] = ReplaceHook(hooks.value("Notification", json::Document()),
                                        GetHookCommand("claude", "notification"), "*");
    doc["hooks"] = std::move(hooks);
    return WriteJsonConfig(path, doc);
}

util::Status HookManager::UninstallClaudeHook(const std::string& home) const {
    return RemoveFromSettings(ClaudeSettingsPath(home), "claude", {"Stop", "Notification"});
}

bool HookManager::IsClaudeHookInstalled(const std::string& home) const {
    return SettingsHoldOurHook(ClaudeSettingsPath(home), {"Stop", "Notification"});
}

}  // namespace agents
