// Gemini CLI keeps the tool's hooks in ~/.gemini/settings.json: hooks are switched on
// (tools.enableHooks, hooks.enabled), one entry under Notification (matcher "*") and one
// under SessionEnd (event "stop", matcher "exit").
#include "notify/agent_files.hpp"
#include "notify/hooks.hpp"
#include "notify/json_hooks.hpp"

namespace notify {

namespace {

std::string geminiSettingsPath(const std::string& home) {
    return joinPath(joinPath(home, ".gemini"), "settings.json");
}

}  // namespace

util::Status HookManager::installGeminiHook(const std::string& home) const {
    std::string path = geminiSettingsPath(home);
    // A parse failure returns before any backup or write, so a settings file that cannot be read
    // is never rewritten here.
    auto document = loadSettingsForInstall(path);
    if (!document) return document.error().wrap("parse gemini config");
    (void)backupConfig(path);  // a copy that cannot be made never stops the installation

    json::Document& doc = *document;
    // An existing tools object keeps its other keys. A tools value of any other type is replaced
    // by an object that holds only enableHooks.
    if (auto tools = doc.find("tools"); tools != doc.end() && tools->is_object()) {
        (*tools)["enableHooks"] = true;
    } else {
        doc["tools"] = json::Document{{"enableHooks", true}};
    }
    json::Document hooks = json::Document::object();
    // The existing hooks object is moved out so that the user's other events survive. A hooks
    // value that is not an object is dropped, and hooks is rebuilt from empty.
    if (auto found = doc.find("hooks"); found != doc.end() && found->is_object()) {
        hooks = std::move(*found);
    }
    // enabled is overwritten with ["*"] on every install, whatever it held before.
    hooks["enabled"] = json::Document::array({"*"});
    // hooks.value gives a null document when the event is absent, so replaceHook receives null on
    // a first install.
    hooks["Notification"] = replaceHook(hooks.value("Notification", json::Document()),
                                        GetHookCommand("gemini", "notification"), "*");
    hooks["SessionEnd"] = replaceHook(hooks.value("SessionEnd", json::Document()),
                                      GetHookCommand("gemini", "stop"), "exit");
    doc["hooks"] = std::move(hooks);
    return writeJSONConfig(path, doc);
}

util::Status HookManager::uninstallGeminiHook(const std::string& home) const {
    std::string path = geminiSettingsPath(home);
    auto loaded = loadSettingsForRemoval(path);
    if (!loaded) return loaded.error().wrap("parse gemini config");
    // When loading produced no document there is nothing to remove, and no file is written.
    if (!loaded->has_value()) return util::Ok();

    json::Document& doc = **loaded;
    bool changed = false;
    // hooks is only examined when the root is an object. Any other root is left untouched and
    // counts as no change.
    if (auto hooks = doc.find("hooks");
        doc.is_object() && hooks != doc.end() && hooks->is_object()) {
        changed |= removeOurHooks(*hooks, "SessionEnd");
        changed |= removeOurHooks(*hooks, "Notification");
        // Our entries under Stop are cleared as well, although install only writes Notification
        // and SessionEnd.
        changed |= removeOurHooks(*hooks, "Stop");
        auto enabled = hooks->find("enabled");
        // enabled is dropped only when it is the last key left and equals true. Together with the
        // next step, this removes a hooks object that held nothing else.
        if (hooks->size() == 1 && enabled != hooks->end() && *enabled == true) {
            hooks->erase(enabled);
            changed = true;
        }
        if (hooks->empty()) {
            doc.erase(hooks);
            changed = true;
        }
    }
    // Nothing of ours: leave the user's file exactly as it is.
    if (!changed) return util::Ok();
    return writeJSONConfig(path, doc);
}

bool HookManager::isGeminiHookInstalled(const std::string& home) const {
    auto loaded = loadSettingsForRemoval(geminiSettingsPath(home));
    // A load error, an absent document or a non-object root reads as not installed, never as an
    // error.
    if (!loaded || !loaded->has_value() || !(*loaded)->is_object()) return false;
    const json::Document& doc = **loaded;
    auto hooks = doc.find("hooks");
    if (hooks == doc.end() || !hooks->is_object()) return false;
    // Our entry under either of the two events is enough to report the hook as installed.
    return holdsOurHook(*hooks, "SessionEnd") || holdsOurHook(*hooks, "Notification");
}

}  // namespace notify
