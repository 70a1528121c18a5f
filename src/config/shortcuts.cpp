/*
 * Produces the default shortcuts.json from a fixed table of four agent tools. Each tool has a
 * name, the words that pick it, its key shortcuts and its slash commands, and the table is written
 * out as indented JSON text. DefaultShortcutsJson walks the table and renders each list through
 * FormatStringArray. InitShortcutsFile writes that text only when no shortcuts.json exists yet.
 */
#include "config/shortcuts.hpp"

#include <array>
#include <cstddef>

#include "config/directory.hpp"
#include "platform/file.hpp"

namespace config {
namespace {

struct ToolEntry {
    std::string_view name;
    std::vector<std::string_view> keywords;
    std::vector<std::string_view> shortcuts;
    std::vector<std::string_view> commands;
};

// A function-local static, built on the first call and shared by every later one.
const std::array<ToolEntry, 4>& DefaultTools() {
    static const std::array<ToolEntry, 4> kTools = {{
        {"Claude",
         {"claude", "anthropic"},
         {"Shift+Tab", "Ctrl+C", "Ctrl+C,Ctrl+C", "Ctrl+L", "UP/DOWN", "Enter", "Ctrl+Enter",
          "Ctrl+X", "Ctrl+V", "Ctrl+A/E", "Ctrl+Left/Right", "Ctrl+W/U/K", "Esc", "Ctrl+T",
          "Ctrl+G", "Ctrl+Z", "Ctrl+Y"},
         {"/init", "/help", "/chat save/resume", "/clear", "/compact", "/skill", "/login",
          "/memory", "/model", "/quit", "/stats", "/theme", "/tools", "/vim", "/docs", "!"}},
        {"Codex",
         {"codex", "openai"},
         {"Ctrl+C", "Ctrl+C,Ctrl+C", "Ctrl+L", "Enter", "Ctrl+Enter", "UP/DOWN", "Tab", "@", "Esc",
          "Ctrl+Z", "Ctrl+Y", "Ctrl+A/E", "Ctrl+Left/Right", "Ctrl+W/U/K", "Ctrl+T", "Ctrl+G"},
         {"/init", "/help", "/login", "/clear", "/compress", "/copy", "/model", "/memory", "/quit",
          "/stats", "/theme", "/tools", "/vim", "/docs", "!", "/config"}},
        {"Gemini",
         {"gemini", "google"},
         {"Shift+Tab", "Ctrl+Y", "Ctrl+L", "Ctrl+C", "Ctrl+C,Ctrl+C", "Enter", "Ctrl+Enter",
          "Ctrl+X", "Ctrl+V", "Alt+M", "Ctrl+T", "Ctrl+G", "Esc", "UP/DOWN", "Ctrl+A/E",
          "Ctrl+Left/Right", "Ctrl+W/U/K"},
         {"/init", "/help", "/chat save/resume", "/clear", "/compress", "/copy", "/docs", "/editor",
          "/mcp", "/memory", "/model", "/quit", "/stats", "/theme", "/tools", "/vim", "!"}},
        {"Opencode",
         {"opencode"},
         {"Shift+Tab", "Ctrl+C", "Ctrl+C,Ctrl+C", "Ctrl+L", "UP/DOWN", "Enter", "Ctrl+Enter",
          "Ctrl+X", "Ctrl+V", "Ctrl+Z", "Ctrl+Y", "Ctrl+T", "Ctrl+W", "Esc", "Ctrl+A/E",
          "Ctrl+Left/Right"},
         {"/init", "/help", "/model", "/login", "/clear", "/compress", "/copy", "/quit", "/status",
          "/memory", "/tools", "/vim", "/docs", "!", "/config", "/generate", "/review", "/plan"}},
    }};
    return kTools;
}

}  // namespace

// Items go between the quotes as they are: the default items need no escaping.
std::string FormatStringArray(const std::vector<std::string_view>& items, std::string_view indent) {
    // An empty list stays on one line as "[]". Otherwise, {"a","b"} with indent "  " gives "[\n
    // \"a\",\n    \"b\"\n  ]": items sit two spaces deeper than the closing bracket, with commas
    // on all but the last.
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += indent;
        out += "  \"";
        out += items[i];
        out += '"';
        if (i + 1 < items.size()) out += ',';
        out += '\n';
    }
    out += indent;
    out += ']';
    return out;
}

std::string DefaultShortcutsJson() {
    // Six spaces is the depth of a tool's keys, so list items sit at eight and each closing
    // bracket lines up with its key.
    constexpr std::string_view kIndent = "      ";
    const auto& tools = DefaultTools();
    std::string out = "{\n  \"tools\": [\n";
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const ToolEntry& tool = tools[i];
        out += "    {\n";
        out += "      \"name\": \"";
        out += tool.name;
        out += "\",\n";
        out += "      \"keywords\": " + FormatStringArray(tool.keywords, kIndent) + ",\n";
        out += "      \"shortcuts\": " + FormatStringArray(tool.shortcuts, kIndent) + ",\n";
        out += "      \"commands\": " + FormatStringArray(tool.commands, kIndent) + "\n";
        // Only the last tool's object goes without a trailing comma, which keeps the array valid
        // JSON.
        out += i + 1 < tools.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n}\n";
    return out;
}

util::Status InitShortcutsFile() {
    if (auto dir = EnsureConfigDir(); !dir) return dir;
    const std::string path = GetShortcutsPath();
    // An existing file, edited or not, is left as it is.
    if (platform::Exists(path)) return util::Ok();
    // Written whole or not at all: an empty file left by a full disk would be kept for good.
    return platform::ReplaceFile(path, DefaultShortcutsJson(), {.new_file_mode = 0644});
}

}  // namespace config
