/*
 * Edits the JSON settings of agents whose hooks sit in a "hooks" object keyed by event, each event
 * holding an array of entries. An entry counts as the tool's own when a hook command contains
 * "notify hook". Installation (InstallJsonHooks through ReplaceHook) swaps such entries for a
 * fresh one, removal (RemoveFromSettings through RemoveOurHooks) keeps the rest, and the reports
 * read the same marker. ParseSettings is the shared gate, accepting only an object or null at the
 * top, and every write goes through WriteJsonConfig.
 */
#include "agents/json_hooks.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "agents/hooks.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "util/shell.hpp"

namespace agents {

namespace {

// Only reached once object and null are ruled out; any type not named here falls to "a number".
const char* KindOf(const json::Document& value) {
    switch (value.type()) {
        case json::Document::value_t::array:
            return "an array";
        case json::Document::value_t::string:
            return "a string";
        case json::Document::value_t::boolean:
            return "a boolean";
        default:
            return "a number";
    }
}

}  // namespace

// The primary folder wins when it exists or the agent has no alternate; otherwise the alternate is
// returned even when it is missing too, and HasToolConfigDir then reports false.
std::string GetToolConfigDir(const std::string& home, std::string_view tool) {
    const AgentFiles* files = FindAgentFiles(tool);
    if (files == nullptr) return "";
    std::string dir = platform::JoinPath(home, files->dir);
    if (files->alternate_dir.empty() || platform::Exists(dir)) return dir;
    return platform::JoinPath(home, files->alternate_dir);
}

bool HasToolConfigDir(const std::string& home, std::string_view tool) {
    return platform::Exists(GetToolConfigDir(home, tool));
}

// Builds {"hooks":[{"type":"command","command":<command>}],"matcher":<matcher>}, leaving out the
// matcher when it is empty, as for Claude's Stop entry.
json::Document BuildHookEntry(std::string_view command, std::string_view matcher) {
    json::Document hook = json::Document::object();
    hook["type"] = "command";
    hook["command"] = command;
    json::Document entry = json::Document::object();
    entry["hooks"] = json::Document::array({hook});
    if (!matcher.empty()) entry["matcher"] = matcher;
    return entry;
}

// Any command containing "notify hook" marks the whole entry as the tool's, whatever executable
// path it names, so an entry that also carries another command counts as ours too.
bool IsOurHook(const json::Document& entry) {
    if (!entry.is_object()) return false;
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return false;
    for (const auto& hook : *hooks) {
        if (!hook.is_object()) continue;
        auto command = hook.find("command");
        if (command != hook.end() && command->is_string() &&
            command->get_ref<const std::string&>().find("notify hook") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A missing or non-array list counts as empty; our entries are dropped and one fresh entry goes
// last, so [user, ours] becomes [user, new ours] and reinstalling never duplicates it.
json::Document ReplaceHook(const json::Document& list, std::string_view command,
                           std::string_view matcher) {
    json::Document out = json::Document::array();
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (!IsOurHook(entry)) out.push_back(entry);
        }
    }
    out.push_back(BuildHookEntry(command, matcher));
    return out;
}

bool RemoveOurHooks(json::Document& hooks, std::string_view event) {
    auto member = hooks.find(event);
    if (member == hooks.end() || !member->is_array()) return false;
    json::Document kept = json::Document::array();
    // Moved-from elements stay in the array, so the size comparison below still sees the original
    // length.
    for (auto& entry : *member) {
        if (!IsOurHook(entry)) kept.push_back(std::move(entry));
    }
    bool changed = kept.size() != member->size();
    // An event left with no entries is erased and reported as a change, even when its list was
    // already empty before.
    if (kept.empty()) {
        hooks.erase(member);
        return true;
    }
    *member = std::move(kept);
    return changed;
}

bool HoldsOurHook(const json::Document& hooks, std::string_view event) {
    auto member = hooks.find(event);
    if (member == hooks.end() || !member->is_array()) return false;
    for (const auto& entry : *member) {
        if (IsOurHook(entry)) return true;
    }
    return false;
}

std::string ExtractHookBinaryPath(const json::Document& entry) {
    if (!entry.is_object()) return "";
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return "";
    for (const auto& hook : *hooks) {
        if (!hook.is_object()) continue;
        auto command = hook.find("command");
        if (command == hook.end() || !command->is_string()) continue;
        std::string path = util::FirstShellWord(command->get_ref<const std::string&>());
        if (!path.empty()) return path;
    }
    return "";
}

std::string GetJsonHookBinaryPath(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return "";
    auto document = ParseSettings(*text);
    if (!document || !document->is_object()) return "";
    auto hooks = document->find("hooks");
    if (hooks == document->end() || !hooks->is_object()) return "";
    // The union of the Claude and Gemini event names, searched in this fixed order; any read or
    // parse failure gives "".
    for (std::string_view event : {"Stop", "Notification", "SessionEnd"}) {
        auto list = hooks->find(event);
        if (list == hooks->end() || !list->is_array()) continue;
        for (const auto& entry : *list) {
            if (!IsOurHook(entry)) continue;
            std::string found = ExtractHookBinaryPath(entry);
            if (!found.empty()) return found;
        }
    }
    return "";
}

util::Result<json::Document> ParseSettings(std::string_view text) {
    auto document = json::Parse(text);
    if (!document) return document.error();
    // A top-level null is accepted: installation starts from an empty object for it, while removal
    // and the reports find no hooks in it.
    if (!document->is_object() && !document->is_null()) {
        return util::Errorf("settings file holds {}, not an object", KindOf(*document));
    }
    return document;
}

util::Result<json::Document> SettingsForInstall(const std::optional<std::string>& text) {
    // A missing file starts from an empty object; a parse error goes back to the caller, which
    // hands it to its unparsable mapping.
    if (!text) return json::Document::object();
    auto document = ParseSettings(*text);
    if (document && document->is_null()) return json::Document::object();
    return document;
}

util::Result<std::optional<json::Document>> LoadSettingsForRemoval(const std::string& path) {
    auto text = platform::ReadFile(path);
    // Any read failure, not only a missing file, counts as no file, so removal then succeeds
    // without writing.
    if (!text) return std::optional<json::Document>();
    auto document = ParseSettings(*text);
    if (!document) return document.error();
    return std::optional<json::Document>(std::move(*document));
}

bool SettingsHoldOurHook(const std::string& path, std::initializer_list<std::string_view> events) {
    auto loaded = LoadSettingsForRemoval(path);
    if (!loaded || !loaded->has_value() || !(*loaded)->is_object()) return false;
    const json::Document& doc = **loaded;
    auto hooks = doc.find("hooks");
    if (hooks == doc.end() || !hooks->is_object()) return false;
    return std::any_of(events.begin(), events.end(),
                       [&](std::string_view event) { return HoldsOurHook(*hooks, event); });
}

util::Status RemoveFromSettings(const std::string& path, std::string_view agent,
                                std::initializer_list<std::string_view> events,
                                const std::function<bool(json::Document&)>& tidy) {
    auto loaded = LoadSettingsForRemoval(path);
    if (!loaded) return loaded.error().Wrap(fmt::format("parse {} config", agent));
    if (!loaded->has_value()) return util::Ok();

    json::Document& doc = **loaded;
    bool changed = false;
    if (auto hooks = doc.find("hooks");
        doc.is_object() && hooks != doc.end() && hooks->is_object()) {
        for (std::string_view event : events) changed |= RemoveOurHooks(*hooks, event);
        // tidy sees the hooks left after stripping; for Gemini a lone {"enabled": true} is erased,
        // the object is then empty and the whole "hooks" key goes.
        if (tidy) changed |= tidy(*hooks);
        if (hooks->empty()) {
            doc.erase(hooks);
            changed = true;
        }
    }
    // Nothing of ours: leave the user's file exactly as it is.
    if (!changed) return util::Ok();
    return WriteJsonConfig(path, doc);
}

util::Status InstallJsonHooks(
    const HookManager& manager, const std::string& path, std::string_view tool,
    std::initializer_list<JsonHookEvent> events,
    const std::function<util::Error(const util::Error&)>& unparsable,
    const std::function<void(json::Document& document, json::Document& hooks)>& prepare) {
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().Wrap(fmt::format("read {} config", tool));
    auto document = SettingsForInstall(*text);
    // A file that cannot be parsed fails here, before the backup and any write, so it stays
    // exactly as it was.
    if (!document) return unparsable(document.error());
    (void)BackupConfig(path);  // a copy that cannot be made never stops the installation

    json::Document& doc = *document;
    json::Document hooks = json::Document::object();
    if (auto found = doc.find("hooks"); found != doc.end() && found->is_object()) {
        hooks = std::move(*found);
    }
    // prepare runs before the entries are placed, so it can switch hooks on in the document and
    // the hooks object, as Gemini's does.
    if (prepare) prepare(doc, hooks);
    for (const JsonHookEvent& event : events) {
        // value() yields null for a missing event, which ReplaceHook treats as an empty list.
        hooks[event.key] = ReplaceHook(hooks.value(event.key, json::Document()),
                                       manager.GetHookCommand(tool, event.event), event.matcher);
    }
    doc["hooks"] = std::move(hooks);
    return WriteJsonConfig(path, doc);
}

util::Status WriteJsonConfig(const std::string& path, const json::Document& document) {
    if (auto status = platform::MkdirAll(platform::ParentDir(path), 0755); !status) {
        return status.error().Wrap("create config directory");
    }
    // Keys come out sorted with a two-space indent, so the user's key order is not kept; a new
    // file gets mode 0644.
    std::string text =
        json::Write(document, {.indent = 2, .sort_keys = true, .float64_numbers = true});
    text += '\n';
    return platform::ReplaceFile(path, text, {.new_file_mode = 0644});
}

}  // namespace agents
