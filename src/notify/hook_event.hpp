// What an agent's hook event becomes: the notification record built from the event's name
// and data, and Codex's way of calling the tool, told apart from every command line of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/event.hpp"
#include "notify/handlers.hpp"

namespace notify {

// The record a hook event becomes: the handler's texts (or the generic ones for a tool
// without a handler), the project name in front of the message when the data has a "cwd",
// and this computer's identity. host_ip is left for the sender.
Event BuildHookEvent(const std::string& tool, const std::string& event, const EventData& data,
                     std::string hostname, std::string ssh_username);

// The last non-empty "/"-separated part of a working directory, or "project".
std::string ExtractProjectName(std::string_view path);
std::vector<std::string> SplitPath(std::string_view path);

// How Codex called the tool. Codex runs the list in its `notify` setting with the event's JSON
// appended: the tool alone gets the event as its one argument; behind the program and arguments
// of a notifier the user had before the tool was put first, it gets those words, then the event.
struct CodexCall {
    EventData event;
    std::string event_text;             // the last argument, exactly as Codex passed it
    std::vector<std::string> notifier;  // the user's program and its arguments; empty when none
};

// Gives Codex's call when `args` (the arguments after the program name) end in a JSON object
// whose "type" is "agent-turn-complete", whatever comes before it: no command line of the tool
// ends in such an object, and a notifier of the user's may well be called "update" or
// "notify".
std::optional<CodexCall> CodexNotification(const std::vector<std::string_view>& args);

}  // namespace notify
