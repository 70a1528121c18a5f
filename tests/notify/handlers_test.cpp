/*
 * Runs tables of tool name, event name and raw JSON through the handler that GetHookHandler finds,
 * comparing the title and message it returns. Tool lookup is case-sensitive and unknown tools give
 * null. The other tests cover the typed field readers, which return empty or null for a missing
 * field or one of the wrong type, and TruncateString, which counts characters rather than bytes.
 */
#include "notify/handlers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace notify {
namespace {

// want is compared with == against the Texts the handler returns, title and message together.
struct HandlerCase {
    std::string tool;
    std::string event;
    std::string data;
    Texts want;
};

TEST(Handlers, TablesOfTheThreeAgents) {
    // A 250-character reply is cut to 197 characters plus "..." for 200 in all, while exactly 200
    // passes whole.
    const std::string long250(250, 'x');
    const std::string exact200(200, 'y');
    const std::vector<HandlerCase> cases = {
        {"claude", "stop", "{}", {"Claude: Task stopped", "Claude task stopped"}},
        {"claude",
         "stop",
         R"({"last_assistant_message":")" + long250 + R"("})",
         {"Claude: Task stopped", "Last reply: " + std::string(197, 'x') + "..."}},
        {"claude",
         "stop",
         R"({"last_assistant_message":")" + exact200 + R"("})",
         {"Claude: Task stopped", "Last reply: " + exact200}},
        {"claude",
         "stop",
         R"({"last_assistant_message":"","completion_reason":"max turns"})",
         {"Claude: Task stopped", "Completion reason: max turns"}},
        {"claude",
         "notification",
         R"({"notification_type":"permission","message":"Allow?","details":{"tool_name":""}})",
         {"Claude event: permission", "[] Allow?"}},
        {"claude",
         "notification",
         R"({"message":"Allow?","details":{"tool_name":"Bash"}})",
         {"Claude event: ", "[Bash] Allow?"}},
        {"claude",
         "notification",
         R"({"message":"Allow?","details":{"tool_name":7}})",
         {"Claude event: ", "Allow?"}},
        {"claude",
         "notification",
         R"({"message":"Allow?","details":"Bash"})",
         {"Claude event: ", "Allow?"}},
        {"claude",
         "Stop",
         R"({"last_assistant_message":"hi"})",
         {"Claude event: Stop", "Claude event"}},
        {"codex",
         "complete",
         R"({"input-messages":[3,"fix the tests","later"]})",
         {"Codex: Task complete", "Input: fix the tests"}},
        {"codex",
         "complete",
         R"({"input-messages":["", "later"]})",
         {"Codex: Task complete", "Input: "}},
        {"codex",
         "notification",
         R"({"input-messages":"not a list"})",
         {"Codex: Task complete", "Codex task completed"}},
        {"codex",
         "complete",
         R"({"last-assistant-message":")" + long250 + R"(","input-messages":["a"]})",
         {"Codex: Task complete", std::string(197, 'x') + "..."}},
        {"codex",
         "stop",
         R"({"last-assistant-message":"done"})",
         {"Codex event: stop", "Codex event"}},
        {"gemini", "stop", "{}", {"Gemini: Session ended", "Reason: "}},
        {"gemini",
         "notification",
         R"({"hook_event_name":"SessionEnd","reason":"exit"})",
         {"Gemini: Session ended", "Reason: exit"}},
        {"gemini",
         "notification",
         R"({"notification_type":"ToolPermission","message":"Run?","details":{"tool_name":"shell"}})",
         {"Gemini event: ToolPermission", "[shell] Run?"}},
        {"gemini", "BeforeTool", R"({"reason":"x"})", {"Gemini event: BeforeTool", "Gemini event"}},
    };
    for (const auto& c : cases) {
        // The trace shows at most the first 80 characters of data, so long cases stay readable.
        SCOPED_TRACE(c.tool + " " + c.event + " " + c.data.substr(0, 80));
        const HookHandler* handler = GetHookHandler(c.tool);
        ASSERT_NE(handler, nullptr);
        // The cases show event names are case-sensitive ("Stop" gets the generic text), a
        // non-string tool_name or non-object details drops the bracket prefix, and the first
        // string in a list is used even when it is empty.
        EXPECT_EQ(handler->HandleEvent(c.event, EventData::parse(c.data)), c.want);
    }
    // Lookup does not fold case, and a tool without a table gets null.
    EXPECT_EQ(GetHookHandler("Claude"), nullptr);
    EXPECT_EQ(GetHookHandler("cursor"), nullptr);
}

TEST(Handlers, NonObjectDataReadsAsEmpty) {
    const EventData array = EventData::parse(R"(["stop"])");
    // Data that is not an object answers every key with an empty string.
    EXPECT_EQ(GetString(array, "0"), "");
    EXPECT_EQ(GetHookHandler("claude")->HandleEvent("stop", array).message, "Claude task stopped");
    const EventData data = EventData::parse(R"({"s":"t","n":1,"a":[],"o":{},"z":null})");
    EXPECT_EQ(GetString(data, "s"), "t");
    // A number or null is not turned into text; both read as empty.
    EXPECT_EQ(GetString(data, "n"), "");
    EXPECT_EQ(GetString(data, "z"), "");
    EXPECT_NE(GetArray(data, "a"), nullptr);
    // The type must match: an object is not returned as an array, and only GetMap returns it.
    EXPECT_EQ(GetArray(data, "o"), nullptr);
    EXPECT_NE(GetMap(data, "o"), nullptr);
    EXPECT_EQ(GetMap(data, "missing"), nullptr);
}

TEST(Truncate, CountsCharactersAndCutsBetweenThem) {
    // 199 two-byte characters then one more: 200 characters pass untouched.
    std::string accents;
    // 200 two-byte characters are 400 bytes, yet they pass untouched because the limit counts
    // characters.
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(TruncateString(accents, 200), accents);
    // The four-byte character makes 201 characters, so 197 are kept and "..." brings the result
    // back to 200.
    accents += "\xF0\x9F\x98\x80";  // 201 characters
    std::string want;
    for (int i = 0; i < 197; ++i) want += "\xC3\xA9";
    EXPECT_EQ(TruncateString(accents, 200), want + "...");

    // Invalid bytes count as one character each; kept ones become U+FFFD, short text is untouched.
    const std::string invalid = "\xFF\xC3(\xED\xA0\x80";
    // Six invalid bytes make six characters; under the limit the text comes back unchanged, bytes
    // and all.
    EXPECT_EQ(TruncateString(invalid, 200), invalid);
    // 206 characters in all: the six replaced bytes plus 191 "a" make the 197 kept before "...".
    EXPECT_EQ(TruncateString(invalid + std::string(200, 'a'), 200),
              "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" +
                  std::string(191, 'a') + "...");
    // Empty input stays empty, with no "..." added.
    EXPECT_EQ(TruncateString("", 200), "");
}

}  // namespace
}  // namespace notify
