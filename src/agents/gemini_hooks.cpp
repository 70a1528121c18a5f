// Gemini CLI keeps the tool's hooks in ~/.gemini/settings.json: hooks are switched on
// (tools.enableHooks, hooks.enabled), one entry under Notification (matcher "*") and one
// under SessionEnd (event "stop", matcher "exit").
#include <string>

#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "json/document.hpp"
#include "util/error.hpp"

namespace agents {

util::Status HookManager::InstallGeminiHook(const std::string& home) const {
    return InstallJsonHooks(
        *this, SettingsPath(home, "gemini"), "gemini",
        {{"Notification", "notification", "*"}, {"SessionEnd", "stop", "exit"}},
        [](const util::Error& error) { return error.Wrap("parse gemini config"); },
        [](json::Document& doc, json::Document& hooks) {
            if (auto tools = doc.find("tools"); tools != doc.end() && tools->is_object()) {
                (*tools)["enableHooks"] = true;
            } else {
                doc["tools"] = json::Document{{"enableHooks", true}};
            }
            hooks["enabled"] = json::Document::array({"*"});
        });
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
    return RemoveFromSettings(SettingsPath(home, "gemini"), "gemini",
                              {"SessionEnd", "Notification", "Stop"}, disable);
}

bool HookManager::IsGeminiHookInstalled(const std::string& home) const {
    return SettingsHoldOurHook(SettingsPath(home, "gemini"), {"SessionEnd", "Notification"});
}

}  // namespace agents
