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

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isShellSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./+,:@%=-").find(c) != std::string_view::npos;
}

const char* kindOf(const json::Document& value) {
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

std::string getToolConfigPath(const std::string& home, std::string_view tool) {
    if (tool == "codex") return platform::JoinPath(home, config::kCodexDir);
    if (tool == "gemini") return platform::JoinPath(home, config::kGeminiDir);
    if (tool == "claude") {
        std::string dir = platform::JoinPath(home, config::kClaudeDir);
        return exists(dir) ? dir : platform::JoinPath(home, config::kClaudeAlternateDir);
    }
    return "";
}

bool toolConfigDir(const std::string& home, std::string_view tool) {
    return exists(getToolConfigPath(home, tool));
}

json::Document buildHookEntry(std::string_view command, std::string_view matcher) {
    json::Document hook = json::Document::object();
    hook["type"] = "command";
    hook["command"] = command;
    json::Document entry = json::Document::object();
    entry["hooks"] = json::Document::array({hook});
    if (!matcher.empty()) entry["matcher"] = matcher;
    return entry;
}

bool isOurHook(const json::Document& entry) {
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

json::Document replaceHook(const json::Document& list, std::string_view command,
                           std::string_view matcher) {
    json::Document out = json::Document::array();
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (!isOurHook(entry)) out.push_back(entry);
        }
    }
    out.push_back(buildHookEntry(command, matcher));
    return out;
}

bool removeOurHooks(json::Document& hooks, std::string_view event) {
    auto member = hooks.find(event);
    if (member == hooks.end() || !member->is_array()) return false;
    json::Document kept = json::Document::array();
    for (auto& entry : *member) {
        if (!isOurHook(entry)) kept.push_back(std::move(entry));
    }
    bool changed = kept.size() != member->size();
    if (kept.empty()) {
        hooks.erase(member);
        return true;
    }
    *member = std::move(kept);
    return changed;
}

bool holdsOurHook(const json::Document& hooks, std::string_view event) {
    auto member = hooks.find(event);
    if (member == hooks.end() || !member->is_array()) return false;
    for (const auto& entry : *member) {
        if (isOurHook(entry)) return true;
    }
    return false;
}

std::string extractHookBinaryPath(const json::Document& entry) {
    if (!entry.is_object()) return "";
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return "";
    for (const auto& hook : *hooks) {
        if (!hook.is_object()) continue;
        auto command = hook.find("command");
        if (command == hook.end() || !command->is_string()) continue;
        std::string path = firstShellWord(command->get_ref<const std::string&>());
        if (!path.empty()) return path;
    }
    return "";
}

std::string getJSONHookBinaryPath(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return "";
    auto document = parseSettings(*text);
    if (!document || !document->is_object()) return "";
    auto hooks = document->find("hooks");
    if (hooks == document->end() || !hooks->is_object()) return "";
    for (std::string_view event : {"Stop", "Notification", "SessionEnd"}) {
        auto list = hooks->find(event);
        if (list == hooks->end() || !list->is_array()) continue;
        for (const auto& entry : *list) {
            if (!isOurHook(entry)) continue;
            std::string found = extractHookBinaryPath(entry);
            if (!found.empty()) return found;
        }
    }
    return "";
}

util::Result<json::Document> parseSettings(std::string_view text) {
    auto document = json::Parse(text);
    if (!document) return document.error();
    if (!document->is_object() && !document->is_null()) {
        return util::errorf("settings file holds {}, not an object", kindOf(*document));
    }
    return document;
}

util::Result<json::Document> settingsForInstall(const std::optional<std::string>& text) {
    if (!text) return json::Document::object();
    auto document = parseSettings(*text);
    if (document && document->is_null()) return json::Document::object();
    return document;
}

util::Result<std::optional<json::Document>> loadSettingsForRemoval(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return std::optional<json::Document>();
    auto document = parseSettings(*text);
    if (!document) return document.error();
    return std::optional<json::Document>(std::move(*document));
}

bool settingsHoldOurHook(const std::string& path, std::initializer_list<std::string_view> events) {
    auto loaded = loadSettingsForRemoval(path);
    if (!loaded || !loaded->has_value() || !(*loaded)->is_object()) return false;
    const json::Document& doc = **loaded;
    auto hooks = doc.find("hooks");
    if (hooks == doc.end() || !hooks->is_object()) return false;
    return std::any_of(events.begin(), events.end(),
                       [&](std::string_view event) { return holdsOurHook(*hooks, event); });
}

util::Status removeFromSettings(const std::string& path, std::string_view agent,
                                std::initializer_list<std::string_view> events,
                                const std::function<bool(json::Document&)>& tidy) {
    auto loaded = loadSettingsForRemoval(path);
    if (!loaded) return loaded.error().wrap(fmt::format("parse {} config", agent));
    if (!loaded->has_value()) return util::Ok();

    json::Document& doc = **loaded;
    bool changed = false;
    if (auto hooks = doc.find("hooks");
        doc.is_object() && hooks != doc.end() && hooks->is_object()) {
        for (std::string_view event : events) changed |= removeOurHooks(*hooks, event);
        if (tidy) changed |= tidy(*hooks);
        if (hooks->empty()) {
            doc.erase(hooks);
            changed = true;
        }
    }
    // Nothing of ours: leave the user's file exactly as it is.
    if (!changed) return util::Ok();
    return writeJSONConfig(path, doc);
}

util::Status writeJSONConfig(const std::string& path, const json::Document& document) {
    if (auto status = platform::MkdirAll(platform::ParentDir(path), 0755); !status) {
        return status.error().wrap("create config directory");
    }
    std::string text =
        json::Write(document, {.indent = 2, .sort_keys = true, .float64_numbers = true});
    text += '\n';
    return platform::ReplaceFile(path, text, {.new_file_mode = 0644});
}

std::string shellQuote(std::string_view path) {
    bool safe = !path.empty();
    for (char c : path) safe = safe && isShellSafe(c);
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

std::string firstShellWord(std::string_view command) {
    std::size_t i = 0;
    while (i < command.size() && isSpace(command[i])) ++i;
    std::string word;
    while (i < command.size() && !isSpace(command[i])) {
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
