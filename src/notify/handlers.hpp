// Agent event handlers: each agent's hook hands us an event name and the event's JSON, and
// its handler turns the two into the title and the message of the notification. Handlers
// keep no state and never fail: a missing or mistyped key reads as empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/document.hpp"

namespace notify {

// The decoded event: a JSON object, possibly empty. Anything else reads as empty.
using EventData = json::Document;

struct Texts {
    std::string title;
    std::string message;
    bool operator==(const Texts&) const = default;
};

class HookHandler {
  public:
    virtual ~HookHandler() = default;
    virtual Texts HandleEvent(std::string_view event, const EventData& data) const = 0;
};

// The handler of "claude", "codex" or "gemini", else nullptr. Lookups are exact and
// case-sensitive.
const HookHandler* GetHookHandler(std::string_view name);

// The value of `key` when it is a JSON string, else "".
std::string GetString(const EventData& data, std::string_view key);
// The value of `key` when it is an array, else nullptr.
const json::Document* GetArray(const EventData& data, std::string_view key);
// The value of `key` when it is an object, else nullptr.
const json::Document* GetMap(const EventData& data, std::string_view key);

// At most `limit` characters (code points; an invalid UTF-8 byte counts as one): a longer
// text becomes its first limit-3 characters, invalid bytes as U+FFFD, then "...".
std::string TruncateString(std::string_view text, std::size_t limit);

}  // namespace notify
