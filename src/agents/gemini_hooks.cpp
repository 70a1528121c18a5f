// Gemini CLI keeps the tool's hooks in ~/.gemini/settings.json: hooks are switched on
// (tools.enableHooks, hooks.enabled), one entry under Notification (matcher "*") and one
// under SessionEnd (event "stop", matcher "exit").
#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

std::string geminiSettingsPath(const std::string& home) {
    return platform::JoinPath(platform::JoinPath(home, config::kGeminiDir),
                              config::kGeminiSettingsFile);
}

}  // namespace

util::Status HookManager::installGeminiHook(const std::string& home) const {
    std::string path = geminiSettingsPath(home);
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().wrap("read gemini config");
    auto document = settingsForInstall(*text);
    if (!document) return document.error().wrap("parse gemini config");
    (void)backupConfig(path);  // a copy that cannot be made never stops the installation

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
    hooks["Notification"] = replaceHook(hooks.value("Notification", json::Document()),
                                        GetHookCommand("gemini", "notification"), "*");
    hooks["SessionEnd"] = replaceHook(hooks.value("SessionEnd", json::Document()),
                                      GetHookCommand("gemini", "stop"), "exit");
    doc["hooks"] = std::move(hooks);
    return writeJSONConfig(path, doc);
}

util::Status HookManager::uninstallGeminiHook(const std::string& home) const {
    // Hooks switched on by us alone are switched off again; `tools` stays as it is.
    auto disable = [](json::Document& hooks) {
        auto enabled = hooks.find("enabled");
        if (hooks.size() != 1 || enabled == hooks.end() || *enabled != true) return false;
        hooks.erase(enabled);
        return true;
    };
    return removeFromSettings(geminiSettingsPath(home), "gemini",
                              {"SessionEnd", "Notification", "Stop"}, disable);
}

bool HookManager::isGeminiHookInstalled(const std::string& home) const {
    return settingsHoldOurHook(geminiSettingsPath(home), {"SessionEnd", "Notification"});
}

}  // namespace agents
