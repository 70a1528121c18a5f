/*
 * Checks how agent hook calls become notification events. It covers the project name taken from a
 * working directory, the event built for each tool with its title, message and identity, and that
 * event's JSON form. It also covers how the words of a codex call split into an optional user
 * notifier followed by a final JSON event. Each test calls ExtractProjectName, BuildHookEvent,
 * MarshalEvent or CodexNotification directly, and no state carries between cases.
 */
#include "notify/hook_event.hpp"

#include <gtest/gtest.h>

#include "notify/event.hpp"

namespace notify {
namespace {

// Trailing and repeated slashes are skipped before the last part is taken, and a path with no
// parts at all gives "project". A backslash is not a separator, so a Windows path comes back
// whole.
TEST(HookEvent, ProjectNameIsTheLastPathPart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/me/shop", "shop"}, {"/Users/me/shop/", "shop"},
        {"/", "project"},           {"", "project"},
        {"//a//b//", "b"},          {"C:\\work\\app", "C:\\work\\app"},
        {"relative", "relative"},
    };
    // The path is streamed into the failure message so a failing case names its input.
    for (const auto& [path, name] : cases) EXPECT_EQ(ExtractProjectName(path), name) << path;
    // Empty parts are dropped, so "/a//b/" gives only "a" and "b".
    EXPECT_EQ(SplitPath("/a//b/"), (std::vector<std::string>{"a", "b"}));
}

TEST(HookEvent, RecordCarriesHandlerTextsProjectAndIdentity) {
    // The cwd "/Users/me/shop/" still names the project "shop". The expected JSON fixes the key
    // order and shows a timestamp of 0 for an event built this way.
    Event event = BuildHookEvent("claude", "stop", EventData::parse(R"({"cwd":"/Users/me/shop/"})"),
                                 "mac", "me");
    EXPECT_EQ(
        MarshalEvent(event),
        R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
        R"("message":"[shop] Claude task stopped","timestamp":0,"hostname":"mac",)"
        R"("ssh_username":"me"})");

    // A cwd that is not a string gives no project, so the message has no bracketed prefix. A tool
    // without its own wording gets the generic title "<tool> event: <event>".
    event = BuildHookEvent("cursor", "stop", EventData::parse(R"({"cwd":7})"), "", "");
    EXPECT_EQ(event.tool, "cursor");
    EXPECT_EQ(event.title, "cursor event: stop");
    EXPECT_EQ(event.message, "cursor event");

    // The cwd "/" has no parts, so the prefix uses the fallback name "project".
    event = BuildHookEvent("cursor", "x", EventData::parse(R"({"cwd":"/"})"), "", "");
    EXPECT_EQ(event.message, "[project] cursor event");
    // For gemini with an empty cwd, the message is "Reason: " with nothing after it and no project
    // prefix.
    event = BuildHookEvent("gemini", "stop", EventData::parse(R"({"cwd":""})"), "", "");
    EXPECT_EQ(event.message, "Reason: ");
}

TEST(HookEvent, CodexCallEndsInAJsonObjectOfTheTurnType) {
    const std::string call =
        R"({"type":"agent-turn-complete","thread-id":"t","turn-id":"1","cwd":"/src/app",)"
        R"("input-messages":["fix it"],"last-assistant-message":"Fixed."})";
    // A single word that is the event JSON gives an empty notifier, and event_text keeps the word
    // exactly as given.
    auto alone = CodexNotification({call});
    ASSERT_TRUE(alone.has_value());
    // The prefix comes from the last part of cwd "/src/app", and the message text comes from
    // last-assistant-message.
    EXPECT_EQ(BuildHookEvent("codex", "complete", alone->event, "", "").message, "[app] Fixed.");
    EXPECT_EQ(alone->event_text, call);
    EXPECT_TRUE(alone->notifier.empty());

    // Behind the notifier the user had: its words come back unchanged, the event stays whole.
    const std::string spaced = " \n" + call;
    // Leading white space before the JSON is accepted and kept in event_text. An empty word among
    // the notifier's words is kept as well.
    auto behind = CodexNotification({"python3", "/home/a/notify.py", "", "doctor", spaced});
    ASSERT_TRUE(behind.has_value());
    EXPECT_EQ(behind->notifier,
              (std::vector<std::string>{"python3", "/home/a/notify.py", "", "doctor"}));
    EXPECT_EQ(behind->event_text, spaced);
    EXPECT_EQ(GetString(behind->event, "last-assistant-message"), "Fixed.");

    // Each of these is rejected: no words, JSON that is not last, a lone word or flag, JSON of
    // another type, truncated JSON, an array, and a program followed by a non-JSON word.
    const std::vector<std::vector<std::string_view>> others = {
        {},
        {call, "x"},
        {"notify"},
        {"--help"},
        {R"({"type":"other"})"},
        {R"({"type":"agent-turn-complete")"},
        {R"(["agent-turn-complete"])"},
        {"python3", R"({"type":"other"})"},
        {"python3", "x.py"},
        {"pair", "--help"},
    };
    for (const auto& args : others) {
        // The first word and the word count identify the failing case.
        EXPECT_FALSE(CodexNotification(args))
            << (args.empty() ? "" : args.front()) << " (" << args.size() << " words)";
    }

    // A notifier named like one of the tool's commands, or led by a flag, is still the user's.
    const std::vector<std::vector<std::string_view>> notifiers = {
        {"update", call},
        {"uninstall", "--yes", call},
        {"notify", "hook", "--tool=codex", "--event=complete", call},
        {"--version", call},
        {"-h", call},
    };
    for (const auto& args : notifiers) {
        auto road = CodexNotification(args);
        ASSERT_TRUE(road.has_value()) << args.front();
        // The notifier is every word except the last, whatever those words look like.
        EXPECT_EQ(road->notifier, std::vector<std::string>(args.begin(), args.end() - 1));
        EXPECT_EQ(road->event_text, call);
    }
}

}  // namespace
}  // namespace notify
