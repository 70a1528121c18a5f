/*
 * Turns an agent's hook call into a notification record, and recognises when Codex invoked the
 * program. BuildHookEvent takes texts from the registered handler or generic ones, prefixes the
 * project name taken from the event's cwd, and sets the caller's host identity. CodexNotification
 * inspects only the last argument, and parses it only when it looks like an object.
 */
#include "notify/hook_event.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "json/reader.hpp"
#include "util/error.hpp"

namespace notify {

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // Empty parts from leading, trailing or doubled slashes are dropped, so "/a//b/" gives a
        // and b.
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string ExtractProjectName(std::string_view path) {
    std::vector<std::string> parts = SplitPath(path);
    // A path made only of slashes, such as "/", has no parts and yields "project".
    return parts.empty() ? "project" : std::move(parts.back());
}

Event BuildHookEvent(const std::string& tool, const std::string& event, const EventData& data,
                     std::string hostname, std::string ssh_username) {
    Texts texts;
    if (const HookHandler* handler = GetHookHandler(tool)) {
        texts = handler->HandleEvent(event, data);
    } else {
        // A tool without a handler gets generic texts. For example, tool "foo" with event "bar"
        // gives the title "foo event: bar" and the message "foo event".
        texts = {tool + " event: " + event, tool + " event"};
    }
    const std::string cwd = GetString(data, "cwd");
    if (!cwd.empty()) texts.message = "[" + ExtractProjectName(cwd) + "] " + texts.message;

    Event record = NewEvent(tool, event, std::move(texts.title), std::move(texts.message));
    record.hostname = std::move(hostname);
    record.ssh_username = std::move(ssh_username);
    return record;
}

std::optional<CodexCall> CodexNotification(const std::vector<std::string_view>& args) {
    if (args.empty()) return std::nullopt;
    const std::string_view last = args.back();
    // Only a JSON object can be Codex's event; a cheap test keeps every other word off the
    // parser.
    const std::size_t first = last.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || last[first] != '{') return std::nullopt;
    auto document = json::Parse(last);
    if (!document || !document->is_object()) return std::nullopt;
    if (GetString(*document, "type") != "agent-turn-complete") return std::nullopt;
    return CodexCall{
        .event = std::move(*document),
        .event_text = std::string(last),
        .notifier = std::vector<std::string>(args.begin(), args.end() - 1),
    };
}

}  // namespace notify
