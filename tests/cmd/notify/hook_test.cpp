/*
 * Tests how an AI tool's hook call becomes a notification event. The project name is the last
 * nonempty part of the working directory, and BuildHookEvent picks the title and message from the
 * tool and event name. CodexNotification accepts only a single argument that is a JSON object
 * whose type is the turn-complete type.
 */
#include "cmd/notify/hook.hpp"

#include <gtest/gtest.h>

#include "notify/event.hpp"

namespace cmd::notifycmd {
namespace {

using notify::EventData;

TEST(HookEvent, ProjectNameIsTheLastPathPart) {
    // Only "/" separates parts, so a path written with backslashes stays whole. A path with no
    // named part, or an empty one, falls back to "project".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/me/shop", "shop"}, {"/Users/me/shop/", "shop"},
        {"/", "project"},           {"", "project"},
        {"//a//b//", "b"},          {"C:\\work\\app", "C:\\work\\app"},
        {"relative", "relative"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(extractProjectName(path), name) << path;
    // Empty parts from leading, repeated or trailing slashes are dropped.
    EXPECT_EQ(splitPath("/a//b/"), (std::vector<std::string>{"a", "b"}));
}

TEST(HookEvent, RecordCarriesHandlerTextsProjectAndIdentity) {
    notify::Event event = BuildHookEvent(
        "claude", "stop", EventData::parse(R"({"cwd":"/Users/me/shop/"})"), "mac", "me");
    // In this output the timestamp is 0, and the project name comes from cwd despite its trailing
    // slash.
    EXPECT_EQ(
        notify::MarshalEvent(event),
        R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"Claude: Task stopped",)"
        R"("message":"[shop] Claude task stopped","timestamp":0,"hostname":"mac",)"
        R"("ssh_username":"me"})");

    // A cwd that is not a string gives no project prefix, and an unknown tool gets generic texts.
    event = BuildHookEvent("cursor", "stop", EventData::parse(R"({"cwd":7})"), "", "");
    EXPECT_EQ(event.Tool, "cursor");
    EXPECT_EQ(event.Title, "cursor event: stop");
    EXPECT_EQ(event.Message, "cursor event");

    // A cwd of "/" gives the fallback name in the prefix.
    event = BuildHookEvent("cursor", "x", EventData::parse(R"({"cwd":"/"})"), "", "");
    EXPECT_EQ(event.Message, "[project] cursor event");
    // For gemini the stop message is a reason line, empty here. An empty cwd adds no prefix,
    // although extractProjectName would give "project" for it.
    event = BuildHookEvent("gemini", "stop", EventData::parse(R"({"cwd":""})"), "", "");
    EXPECT_EQ(event.Message, "Reason: ");
}

TEST(HookEvent, CodexCallIsOneJSONObjectArgumentOfTheTurnType) {
    const std::string call =
        R"({"type":"agent-turn-complete","thread-id":"t","turn-id":"1","cwd":"/src/app",)"
        R"("input-messages":["fix it"],"last-assistant-message":"Fixed."})";
    auto data = CodexNotification({call});
    ASSERT_TRUE(data.has_value());
    // The message is the last assistant message, prefixed with the cwd's last part.
    EXPECT_EQ(BuildHookEvent("codex", "complete", *data, "", "").Message, "[app] Fixed.");

    // Each of these is rejected: no argument, an extra argument, plain words, a flag, another
    // type, JSON that does not parse, and an array.
    EXPECT_FALSE(CodexNotification({}));
    EXPECT_FALSE(CodexNotification({call, "x"}));
    EXPECT_FALSE(CodexNotification({"notify"}));
    EXPECT_FALSE(CodexNotification({"--help"}));
    EXPECT_FALSE(CodexNotification({R"({"type":"other"})"}));
    EXPECT_FALSE(CodexNotification({R"({"type":"agent-turn-complete")"}));
    EXPECT_FALSE(CodexNotification({R"(["agent-turn-complete"])"}));
}

}  // namespace
}  // namespace cmd::notifycmd
