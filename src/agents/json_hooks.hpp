// Hook entries in the JSON settings files of Claude Code and Gemini CLI, and where each
// agent keeps its configuration.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.hpp"
#include "util/error.hpp"

namespace agents {

class HookManager;

// Where an agent keeps its configuration, as the table of agents in hooks.cpp, the one place
// that names these paths, gives it.
struct AgentFiles {
    std::string_view dir;            // under the home directory
    std::string_view alternate_dir;  // where the agent counts as found when `dir` is not there
    std::string_view file;           // the settings file in `dir`
};
// The files of agent `tool`; nullptr for an unknown tool.
const AgentFiles* FindAgentFiles(std::string_view tool);
// The settings file of agent `tool` under `home`, "" for an unknown tool.
std::string SettingsPath(const std::string& home, std::string_view tool);

// The agent's configuration directory ("" for an unknown tool). Claude Code counts as
// found through ~/.config/claude when ~/.claude does not exist.
std::string GetToolConfigDir(const std::string& home, std::string_view tool);
bool HasToolConfigDir(const std::string& home, std::string_view tool);

// {"hooks": [{"command": <command>, "type": "command"}], "matcher": <matcher>}; the matcher
// only when it is not empty.
json::Document BuildHookEntry(std::string_view command, std::string_view matcher);

// The tool's own entry: an object whose `hooks` list holds an object whose string `command`
// contains "notify hook", whatever executable it names.
bool IsOurHook(const json::Document& entry);

// The foreign entries of `list` in their order, then one new entry of the tool. A value
// that is not a list counts as empty.
json::Document ReplaceHook(const json::Document& list, std::string_view command,
                           std::string_view matcher);

// Takes the tool's entries out of hooks[event]; an event list left empty loses its key.
// Returns whether the object changed.
bool RemoveOurHooks(json::Document& hooks, std::string_view event);

// True when hooks[event] is a list holding one of the tool's entries.
bool HoldsOurHook(const json::Document& hooks, std::string_view event);

// The executable path in the first command of the entry that has one, "" when none.
std::string ExtractHookBinaryPath(const json::Document& entry);

// The executable path of the first of the tool's entries under Stop, Notification or
// SessionEnd in the file, "" when none or when the file does not read.
std::string GetJsonHookBinaryPath(const std::string& path);

// A settings file's text as a document: an object, or null for a file that holds null.
// Any other value, or text that is not strict JSON, fails.
util::Result<json::Document> ParseSettings(std::string_view text);

// The document an installation edits, from the file's text (nullopt: there is no file): the
// file's object, or an empty object when there is no file or it holds null. Fails when the
// text does not parse. A file that exists but cannot be read is the caller's error, never an
// empty document: that would replace the user's settings with ours.
util::Result<json::Document> SettingsForInstall(const std::optional<std::string>& text);

// The document a removal edits, nothing when the file does not read. Fails when the text
// does not parse.
util::Result<std::optional<json::Document>> LoadSettingsForRemoval(const std::string& path);

// True when the file's `hooks` object holds one of the tool's entries under one of `events`.
bool SettingsHoldOurHook(const std::string& path, std::initializer_list<std::string_view> events);

// Takes the tool's entries out of the `events` lists of the file's `hooks` object, runs
// `tidy` on that object (it says whether it changed anything), and deletes `hooks` when
// nothing is left in it. The file is rewritten only when something was taken out; a file
// that does not read is no error; one that does not parse fails with
// "parse <agent> config: <cause>".
util::Status RemoveFromSettings(const std::string& path, std::string_view agent,
                                std::initializer_list<std::string_view> events,
                                const std::function<bool(json::Document&)>& tidy = {});

// One of the tool's hooks in a JSON settings file: an entry last in hooks[key] that runs
// `notify hook --event=<event>`, with `matcher` unless that is empty.
struct JsonHookEvent {
    std::string_view key;
    std::string_view event;
    std::string_view matcher;
};

// Installs agent `tool`'s hooks into its settings file at `path`: reads the file (errors
// "read <tool> config: ..."), parses it (`unparsable` words that failure), backs it up, lets
// `prepare` edit the document and its `hooks` object, puts every one of `events` in place
// and writes the file.
util::Status InstallJsonHooks(
    const HookManager& manager, const std::string& path, std::string_view tool,
    std::initializer_list<JsonHookEvent> events,
    const std::function<util::Error(const util::Error&)>& unparsable,
    const std::function<void(json::Document& document, json::Document& hooks)>& prepare = {});

// Writes the document in the settings form: two-space indentation, keys in byte order,
// numbers as float64, one line feed at the end.
util::Status WriteJsonConfig(const std::string& path, const json::Document& document);

}  // namespace agents
