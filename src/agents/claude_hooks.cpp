// Claude Code keeps the tool's hooks in ~/.claude/settings.json: one entry under Stop and
// one under Notification (matcher "*"), each last in its list.
#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

std::string claudeSettingsPath(const std::string& home) {
    return platform::JoinPath(platform::JoinPath(home, config::kClaudeDir),
                              config::kClaudeSettingsFile);
}

}  // namespace

util::Status HookManager::installClaudeHook(const std::string& home) const {
    std::string path = claudeSettingsPath(home);
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().wrap("read claude config");
    auto document = settingsForInstall(*text);
    if (!document) {
        return util::Error("claude config file format error: please check JSON syntax and retry");
    }
    (void)backupConfig(path);  // a copy that cannot be made never stops the installation

    json::Document& doc = *document;
    json::Document hooks = json::Document::object();
    if (auto found = doc.find("hooks"); found != doc.end() && found->is_object()) {
        hooks = std::move(*found);
    }
    hooks["Stop"] =
        replaceHook(hooks.value("Stop", json::Document()), GetHookCommand("claude", "stop"), "");
    hooks["Notification"] = replaceHook(hooks.value("Notification", json::Document()),
                                        GetHookCommand("claude", "notification"), "*");
    doc["hooks"] = std::move(hooks);
    return writeJSONConfig(path, doc);
}

util::Status HookManager::uninstallClaudeHook(const std::string& home) const {
    return removeFromSettings(claudeSettingsPath(home), "claude", {"Stop", "Notification"});
}

bool HookManager::isClaudeHookInstalled(const std::string& home) const {
    return settingsHoldOurHook(claudeSettingsPath(home), {"Stop", "Notification"});
}

}  // namespace agents
