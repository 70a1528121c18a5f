// Claude Code keeps the tool's hooks in ~/.claude/settings.json: one entry under Stop and
// one under Notification (matcher "*"), each last in its list.
#include <string>

#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "util/error.hpp"

namespace agents {

util::Status HookManager::InstallClaudeHook(const std::string& home) const {
    return InstallJsonHooks(
        *this, SettingsPath(home, "claude"), "claude",
        {{"Stop", "stop", ""}, {"Notification", "notification", "*"}}, [](const util::Error&) {
            return util::Error(
                "claude config file format error: please check JSON syntax and retry");
        });
}

util::Status HookManager::UninstallClaudeHook(const std::string& home) const {
    return RemoveFromSettings(SettingsPath(home, "claude"), "claude", {"Stop", "Notification"});
}

bool HookManager::IsClaudeHookInstalled(const std::string& home) const {
    return SettingsHoldOurHook(SettingsPath(home, "claude"), {"Stop", "Notification"});
}

}  // namespace agents
