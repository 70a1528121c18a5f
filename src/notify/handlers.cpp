/*
 * Maps each supported agent to a stateless handler that turns an event name and its JSON data into
 * a notification title and message. It also provides the lenient accessors the handlers read
 * through. The handlers live in one process-wide map, built on first use and looked up by exact
 * name. The accessors give empty results for a non-object document, a missing key or a value of
 * another type, so malformed data never makes a handler fail. TruncateString shortens long texts
 * by counting UTF-8 code points, not bytes.
 */
#include "notify/handlers.hpp"

#include <map>
#include <memory>
#include <utility>

#include "util/utf8.hpp"

namespace notify {

namespace {

// Long texts are cut to 200 characters: 197 kept, plus "...".
constexpr std::size_t kTruncateLimit = 200;

// "[tool] message" when details.tool_name is a JSON string (also an empty one).
std::string WithToolName(const EventData& data, std::string message) {
    const json::Document* details = GetMap(data, "details");
    if (details == nullptr) return message;
    auto tool = details->find("tool_name");
    if (tool == details->end() || !tool->is_string()) return message;
    // An empty tool_name still produces the brackets, as in "[] waiting".
    return "[" + tool->get<std::string>() + "] " + message;
}

class ClaudeHandler final : public HookHandler {
  public:
    Texts HandleEvent(std::string_view event, const EventData& data) const override {
        const std::string last = GetString(data, "last_assistant_message");
        const std::string type = GetString(data, "notification_type");
        const std::string message = GetString(data, "message");
        const std::string reason = GetString(data, "completion_reason");
        // For stop, the last reply is preferred to the completion reason, which is preferred to
        // the fixed text. An empty string counts as absent for both.
        if (event == "stop") {
            if (!last.empty()) {
                return {"Claude: Task stopped",
                        "Last reply: " + TruncateString(last, kTruncateLimit)};
            }
            if (!reason.empty()) return {"Claude: Task stopped", "Completion reason: " + reason};
            return {"Claude: Task stopped", "Claude task stopped"};
        }
        if (event == "notification") {
            // notification_type may be missing, which gives the title "Claude event: ".
            return {"Claude event: " + type, WithToolName(data, message)};
        }
        return {"Claude event: " + std::string(event), "Claude event"};
    }
};

class CodexHandler final : public HookHandler {
  public:
    Texts HandleEvent(std::string_view event, const EventData& data) const override {
        const std::string last = GetString(data, "last-assistant-message");
        const std::string* first_input = nullptr;
        // first_input points into data, so it is valid only while data lives. Entries that are not
        // strings are skipped, and the first string is used.
        if (const json::Document* inputs = GetArray(data, "input-messages")) {
            for (const auto& item : *inputs) {
                if (item.is_string()) {
                    first_input = item.get_ptr<const std::string*>();
                    break;
                }
            }
        }
        // notification and complete are handled alike. The last reply is preferred to the first
        // input.
        if (event == "notification" || event == "complete") {
            if (!last.empty())
                return {"Codex: Task complete", TruncateString(last, kTruncateLimit)};
            if (first_input != nullptr) {
                return {"Codex: Task complete",
                        "Input: " + TruncateString(*first_input, kTruncateLimit)};
            }
            return {"Codex: Task complete", "Codex task completed"};
        }
        return {"Codex event: " + std::string(event), "Codex event"};
    }
};

class GeminiHandler final : public HookHandler {
  public:
    Texts HandleEvent(std::string_view event, const EventData& data) const override {
        const std::string reason = GetString(data, "reason");
        const std::string type = GetString(data, "notification_type");
        const std::string message = GetString(data, "message");
        const std::string hook_event = GetString(data, "hook_event_name");
        // The SessionEnd hook name matches whatever event name was passed. With no reason, the
        // message is just "Reason: ".
        if (event == "stop" || hook_event == "SessionEnd") {
            return {"Gemini: Session ended", "Reason: " + reason};
        }
        if (event == "notification") {
            return {"Gemini event: " + type, WithToolName(data, message)};
        }
        return {"Gemini event: " + std::string(event), "Gemini event"};
    }
};

using Registry = std::map<std::string, std::unique_ptr<HookHandler>, std::less<>>;

const Registry& SharedRegistry() {
    // Built once, on first use, by a static initialiser. The std::less<> comparator lets find take
    // a string_view without building a string.
    static const Registry kHandlers = [] {
        Registry r;
        r.emplace("claude", std::make_unique<ClaudeHandler>());
        r.emplace("codex", std::make_unique<CodexHandler>());
        r.emplace("gemini", std::make_unique<GeminiHandler>());
        return r;
    }();
    return kHandlers;
}

const json::Document* Member(const EventData& data, std::string_view key) {
    // A non-object document, such as null or an array, behaves like an object with no keys.
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
}

}  // namespace

const HookHandler* GetHookHandler(std::string_view name) {
    const Registry& handlers = SharedRegistry();
    auto it = handlers.find(name);
    return it == handlers.end() ? nullptr : it->second.get();
}

std::string GetString(const EventData& data, std::string_view key) {
    const json::Document* value = Member(data, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

const json::Document* GetArray(const EventData& data, std::string_view key) {
    const json::Document* value = Member(data, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const json::Document* GetMap(const EventData& data, std::string_view key) {
    const json::Document* value = Member(data, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

std::string TruncateString(std::string_view text, std::size_t limit) {
    // Byte offset where the kept part ends, found while counting characters.
    const std::size_t keep = limit >= 3 ? limit - 3 : 0;
    std::size_t count = 0, cut = 0;
    // Counts every character while recording the byte offset where character number keep begins.
    // For example, 250 ASCII bytes with limit 200 give keep 197, cut 197 and count 250.
    for (std::size_t i = 0; i < text.size(); ++count) {
        if (count == keep) cut = i;
        const std::size_t n = util::ValidSequenceLength(text, i);
        // An invalid byte has length 0, so it is stepped over alone and counted as one character.
        i += n == 0 ? 1 : n;
    }
    // Text of exactly limit characters comes back unchanged, invalid bytes included. Only longer
    // text is rebuilt.
    if (count <= limit) return std::string(text);
    if (keep == 0) cut = 0;
    std::string out;
    out.reserve(cut + 3);
    // Only the kept prefix is rebuilt. Each invalid byte becomes U+FFFD, so the output can hold
    // more bytes than cut.
    for (std::size_t i = 0; i < cut;) {
        const std::size_t n = util::ValidSequenceLength(text, i);
        if (n == 0) {
            out += util::kReplacementChar;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out + "...";
}

}  // namespace notify
