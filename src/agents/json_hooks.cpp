#include "agents/json_hooks.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "agents/hooks.hpp"
#include "config/endpoints.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"

namespace agents {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsShellSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./+,:@%=-").find(c) != std::string_view::npos;
}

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

std::string GetToolConfigDir(const std::string& home, std::string_view tool) {
    if (tool == "codex") return platform::JoinPath(home, config::kCodexDir);
    if (tool == "gemini") return platform::JoinPath(home, config::kGeminiDir);
    if (tool == "claude") {
        std::string dir = platform::JoinPath(home, config::kClaudeDir);
        return Exists(dir) ? dir : platform::JoinPath(home, config::kClaudeAlternateDir);
    }
    return "";
}

bool HasToolConfigDir(const std::string& home, std::string_view tool) {
    return Exists(GetToolConfigDir(home, tool));
}

json::Document BuildHookEntry(std::string_view command, std::string_view matcher) {
    json::Document hook = json::Document::object();
    hook["type"] = "command";
    hook["command"] = command;
    json::Document entry = json::Document::object();
    entry["hooks"] = json::Document::array({hook});
    if (!matcher.empty()) entry["matcher"] = matcher;
    return entry;
}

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
    for (auto& entry : *member) {
        if (!IsOurHook(entry)) kept.push_back(std::move(entry));
    }
    bool changed = kept.size() != member->size();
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
        std::string path = FirstShellWord(command->get_ref<const std::string&>());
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
    if (!document->is_object() && !document->is_null()) {
        return util::Errorf("settings file holds {}, not an object", KindOf(*document));
    }
    return document;
}

util::Result<json::Document> SettingsForInstall(const std::optional<std::string>& text) {
    if (!text) return json::Document::object();
    auto document = ParseSettings(*text);
    if (document && document->is_null()) return json::Document::object();
    return document;
}

util::Result<std::optional<json::Document>> LoadSettingsForRemoval(const std::string& path) {
    auto text = platform::ReadFile(path);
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

util::Status WriteJsonConfig(const std::string& path, const json::Document& document) {
    if (auto status = platform::MkdirAll(platform::ParentDir(path), 0755); !status) {
        return status.error().Wrap("create config directory");
    }
    std::string text =
        json::Write(document, {.indent = 2, .sort_keys = true, .float64_numbers = true});
    text += '\n';
    return platform::ReplaceFile(path, text, {.new_file_mode = 0644});
}

std::string ShellQuote(std::string_view path) {
    bool safe = !path.empty();
    for (char c : path) safe = safe && IsShellSafe(c);
    if (safe) return std::string(path);
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string FirstShellWord(std::string_view command) {
    std::size_t i = 0;
    while (i < command.size() && IsSpace(command[i])) ++i;
    std::string word;
    while (i < command.size() && !IsSpace(command[i])) {
        if (command[i] == '\'') {
            std::size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) close = command.size();
            word.append(command.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (command[i] == '\\' && i + 1 < command.size()) {
            word += command[i + 1];  // the \' between quoted runs
            i += 2;
        } else {
            word += command[i++];
        }
    }
    return word;
}

}  // namespace agents
