// Gemini CLI keeps the tool's hooks in ~/.gemini/settings.json: hooks are switched on
// (tools.enableHooks, hooks.enabled), one entry under Notification (matcher "*") and one
// under SessionEnd (event "stop", matcher "exit").
#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

std::string GeminiSettingsPath(const std::string& home) {
    return platform::JoinPath(platform::JoinPath(home, config::kGeminiDir),
                              config::kGeminiSettingsFile);
}

}  // namespace

util::Status HookManager::InstallGeminiHook(const std::string& home) const {
    std::string path = GeminiSettingsPath(home);
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().Wrap("read gemini config");
    auto document = SettingsForInstall(*text);
    if (!document) return document.error().Wrap("parse gemini config");
    (void)BackupConfig(path);  // a copy that cannot be made never stops the installation

    json::Document& doc = *document;
    if (auto tools = doc.find("tools"); tools != doc.end() && tools->is_object()) {
        (*tools)["enableHooks"] = true;
    } else {
        doc["tools"] = json::Document{{"enableHooks", true}};
    }
    json::Document hooks = json::Document::object();
    if (auto found = doc.find("hooks"); found != doc.end() && found->is_object()) {
        hooks = std::move(*found);
    }
    hooks["enabled"] = json::Document::array({"*"});
    hooks["Notification"] = ReplaceHook(hooks.value("Notification", json::Document()),
                                        GetHookCommand("gemini", "notification"), "*");
    hooks["SessionEnd"] = ReplaceHook(hooks.value("SessionEnd", json::Document()),
                                      GetHookCommand("gemini", "stop"), "exit");
    doc["hooks"] = std::move(hooks);
    return WriteJsonConfig(path, doc);
}

util::Status HookManager::UninstallGeminiHook(const std::string& home) const {
    // Once our hooks are gone, a lone `"enabled": true` is dropped too. What the installation
    // switched on, `"enabled": ["*"]` and `tools.enableHooks`, stays.
    auto disable = [](json::Document& hooks) {
        auto enabled = hooks.find("enabled");
        if (hooks.size() != 1 || enabled == hooks.end() || *enabled != true) return false;
        hooks.erase(enabled);
        return true;
    };
    return RemoveFromSettings(GeminiSettingsPath(home), "gemini",
                              {"SessionEnd", "Notification", "Stop"}, disable);
}

bool HookManager::IsGeminiHookInstalled(const std::string& home) const {
    return SettingsHoldOurHook(GeminiSettingsPath(home), {"SessionEnd", "Notification"});
}

}  // namespace agents
