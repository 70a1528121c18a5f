// The hook entries of the JSON settings files, one operation at a time.
#include "agents/json_hooks.hpp"

#include <gtest/gtest.h>

#include "hook_test_util.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using json::Document;

// Parses test input, marking the test failed (without stopping it) when the reader rejects the
// text, and returns a default Document so the caller always gets a value.
Document Parse(std::string_view text) {
    auto document = json::Parse(text);
    EXPECT_TRUE(document) << text;
    return document ? *document : Document();
}

// An entry shaped like the tool's own, with "notify hook" in its command and no matcher; the tests
// below mix copies of it among foreign entries.
const Document kOurs =
    agents::BuildHookEntry("/old/vopsel notify hook --tool=claude --event=stop", "");

// An empty matcher leaves the "matcher" key out, while "*" adds it; the writer sorts keys, so
// "command" comes before "type".
TEST(JsonHooks, BuildsEntriesWithAndWithoutMatcher) {
    EXPECT_EQ(json::Write(agents::BuildHookEntry("c", "")),
              R"({"hooks":[{"command":"c","type":"command"}]})");
    EXPECT_EQ(json::Write(agents::BuildHookEntry("c", "*")),
              R"({"hooks":[{"command":"c","type":"command"}],"matcher":"*"})");
}

// The cases expect an entry to be ours when any object in its "hooks" array has a string "command"
// containing exactly "notify hook", with non-object elements skipped; a doubled space, a numeric
// command, an object-shaped "hooks", an empty array, or a non-object entry all count as foreign.
TEST(JsonHooks, TellsOurEntriesFromForeignOnes) {
    struct Case {
        const char* entry;
        bool ours;
    };
    const Case cases[] = {
        {R"({"hooks": [{"command": "/x/vopsel notify hook --tool=claude"}]})", true},
        {R"({"hooks": [{"command": "echo"}, {"command": "other notify hook"}]})", true},
        {R"({"hooks": [42, {"command": "notify hook"}]})", true},
        {R"({"hooks": {"command": "notify hook"}})", false},
        {R"({"hooks": [{"command": 7}]})", false},
        {R"({"hooks": [{"command": "notify  hook"}]})", false},
        {R"({"hooks": []})", false},
        {R"({"command": "notify hook"})", false},
        {R"(["notify hook"])", false},
        {R"("notify hook")", false},
        {"null", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agents::IsOurHook(Parse(c.entry)), c.ours) << c.entry;
    }
}

// Both copies of ours are dropped, the foreign entries keep their order, and one fresh entry goes
// at the end; null, an object, or a string in place of the list gives just the new entry.
TEST(JsonHooks, ReplaceKeepsForeignEntriesInOrderAndAppendsOurs) {
    Document a = Parse(R"({"hooks": [{"command": "a"}]})");
    Document b = Parse(R"({"hooks": [{"command": "b"}], "matcher": "x"})");
    Document list = Document::array({a, kOurs, b, kOurs});
    EXPECT_EQ(agents::ReplaceHook(list, "new notify hook", "*"),
              Document::array({a, b, agents::BuildHookEntry("new notify hook", "*")}));
    for (const char* other : {"[]", "null", "{}", "\"text\""}) {
        EXPECT_EQ(agents::ReplaceHook(Parse(other), "cmd", ""),
                  Document::array({agents::BuildHookEntry("cmd", "")}))
            << other;
    }
}

// The expectations show true for a key whose array lost our entries or was already empty, with
// such a key deleted once its array is empty; object, string, foreign-only and missing keys give
// false and stay as they were.
TEST(JsonHooks, RemoveTakesOutOnlyOurEntries) {
    Document foreign = Parse(R"({"hooks": [{"command": "say done"}]})");
    Document hooks = Document::object();
    hooks["Stop"] = Document::array({kOurs});
    hooks["Notification"] = Document::array({foreign, kOurs});
    hooks["Empty"] = Document::array();
    hooks["Object"] = Document::object();
    hooks["String"] = "x";
    hooks["Foreign"] = Document::array({foreign});

    EXPECT_TRUE(agents::RemoveOurHooks(hooks, "Stop"));
    EXPECT_TRUE(agents::RemoveOurHooks(hooks, "Notification"));
    EXPECT_TRUE(agents::RemoveOurHooks(hooks, "Empty"));
    EXPECT_FALSE(agents::RemoveOurHooks(hooks, "Object"));
    EXPECT_FALSE(agents::RemoveOurHooks(hooks, "String"));
    EXPECT_FALSE(agents::RemoveOurHooks(hooks, "Foreign"));
    EXPECT_FALSE(agents::RemoveOurHooks(hooks, "Missing"));
    // With sorting off, the surviving keys keep the order in which they were inserted.
    EXPECT_EQ(json::Write(hooks, {.sort_keys = false}),
              R"({"Notification":[{"hooks":[{"command":"say done"}]}],"Object":{},"String":"x",)"
              R"("Foreign":[{"hooks":[{"command":"say done"}]}]})");
}

// The cases take the first word of the first string command that yields a non-empty word: leading
// spaces and tabs are skipped, single quotes and the '\'' form are undone, an empty quoted word
// moves on to the next command, and an unclosed quote runs to the end.
TEST(JsonHooks, ExtractsTheExecutablePath) {
    struct Case {
        const char* entry;
        const char* path;
    };
    const Case cases[] = {
        {R"({"hooks": [{"command": "   /bin/vopsel    notify hook"}]})", "/bin/vopsel"},
        {R"({"hooks": [{"command": "  \t "}, {"command": "\tvopsel notify hook"}]})", "vopsel"},
        {R"({"hooks": [{"command": 1}, "x", {"command": "/a/b"}]})", "/a/b"},
        {R"({"hooks": [{"command": "'/My App/it'\\''s/vopsel' notify hook"}]})",
         "/My App/it's/vopsel"},
        {R"({"hooks": [{"command": "'' notify hook"}, {"command": "/next"}]})", "/next"},
        {R"({"hooks": [{"command": "'/unterminated dir/vopsel"}]})", "/unterminated dir/vopsel"},
        {R"({"hooks": []})", ""},
        {R"({"hooks": {"command": "/x"}})", ""},
        {"[]", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agents::ExtractHookBinaryPath(Parse(c.entry)), c.path) << c.entry;
    }
}

// HomeTest supplies Put, Path and get for files in the test's own home directory.
class JsonHookFiles : public hooktest::HomeTest {};

// The Stop entry here is foreign, so Notification's path wins over SessionEnd's; empty text, null,
// an array, and an empty or array-shaped "hooks" all give "".
TEST_F(JsonHookFiles, PathLookupPrefersStopThenNotificationThenSessionEnd) {
    Put("s.json", R"({"hooks": {
        "SessionEnd": [{"hooks": [{"command": "/c notify hook"}]}],
        "Notification": [{"hooks": [{"command": "/b notify hook"}]}],
        "Stop": [{"hooks": [{"command": "/foreign stop"}]}]}})");
    EXPECT_EQ(agents::GetJsonHookBinaryPath(Path("s.json")), "/b");
    Put("s.json", R"({"hooks": {"SessionEnd": [{"hooks": [{"command": "/c notify hook"}]}]}})");
    EXPECT_EQ(agents::GetJsonHookBinaryPath(Path("s.json")), "/c");
    for (const char* text : {"", "null", "[]", R"({"hooks": []})", "{\"hooks\": {}}"}) {
        Put("s.json", text);
        EXPECT_EQ(agents::GetJsonHookBinaryPath(Path("s.json")), "") << text;
    }
    EXPECT_EQ(agents::GetJsonHookBinaryPath(Path("missing.json")), "");
}

// The expected text shows sorted keys (byte order, so "B" before "a"), a two-space indent,
// shortened numbers (1.0 to 1, 2.50 to 2.5, 1e21 to 1e+21), < & > and U+2028 escaped while é stays
// raw, and a final newline; missing parent directories are made with mode 0755.
TEST_F(JsonHookFiles, WritesTheSettingsForm) {
    Document doc = Parse(R"({"b": 1.0, "B": [], "a": {"z": 2.50, "y": {}, "x": [1e21, 1e-7, 30]},
                             "s": "<&>\u2028é\u0007"})");
    ASSERT_TRUE(agents::WriteJsonConfig(Path("new/dir/s.json"), doc));
    EXPECT_EQ(get("new/dir/s.json"), R"({
  "B": [],
  "a": {
    "x": [
      1e+21,
      1e-7,
      30
    ],
    "y": {},
    "z": 2.5
  },
  "b": 1,
  "s": "\u003c\u0026\u003e\u2028é\u0007"
}
)");
    EXPECT_EQ(hooktest::ModeOf(Path("new/dir")), 0755u);
    ASSERT_TRUE(agents::WriteJsonConfig(Path("null.json"), Document()));
    EXPECT_EQ(get("null.json"), "null\n");
}

}  // namespace
