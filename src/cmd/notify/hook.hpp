// The pieces of `notify hook` that the entry point (the Codex road), the tests and the fuzz
// target reach besides the command itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/event.hpp"
#include "notify/handlers.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd::notifycmd {

// The record a hook event becomes: the handler's texts (or the generic ones for a tool
// without a handler), the project name in front of the message when the data has a "cwd",
// and this computer's identity. HostIP is left for the sender.
notify::Event BuildHookEvent(const std::string& tool, const std::string& event,
                             const notify::EventData& data, std::string hostname,
                             std::string ssh_username);

// The last non-empty "/"-separated part of a working directory, or "project".
std::string extractProjectName(std::string_view path);
std::vector<std::string> splitPath(std::string_view path);

void printHookHelp();

// Codex runs its notify program with one argument: a JSON object whose "type" is
// "agent-turn-complete". Gives that object when `args` (the arguments after the program name)
// is exactly such a call.
std::optional<notify::EventData> CodexNotification(const std::vector<std::string_view>& args);

// What `notify hook --tool=codex --event=complete` does, with `data` as the event data.
util::Status runCodexNotification(const util::Context& context, notify::EventData data);

}  // namespace cmd::notifycmd
