// Installing and removing the hooks in the agents' files: written forms, round trips over a
// corpus of real-looking files, invalid files, symlinks, backups and shell-safe commands.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agents/json_hooks.hpp"
#include "hook_test_util.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "toml/toml.hpp"

namespace {

using hooktest::DataFile;
using hooktest::ModeOf;
using hooktest::ReadFile;
namespace fs = std::filesystem;

// Most tests pass this path to Manager; it needs no quoting, so the expected commands contain it
// verbatim, e.g. "/opt/vopsel/bin/vopsel notify hook --tool=claude --event=stop".
const std::string kBin = "/opt/vopsel/bin/vopsel";

// Ties the tool name used in commands and error messages to the agent's directory and settings
// file, both relative to the test's home, so one loop can run the same checks for each agent.
struct AgentFile {
    std::string tool;
    std::string dir;
    std::string file;
};
// Tests that start from nothing create only `dir`; Install is expected to write `file` inside it.
const AgentFile kClaude{"claude", ".claude", ".claude/settings.json"};
const AgentFile kCodex{"codex", ".codex", ".codex/config.toml"};
const AgentFile kGemini{"gemini", ".gemini", ".gemini/settings.json"};

// Each test gets a fresh temporary root, with home_ and bin_ from HomeTest, removed again in
// TearDown, so files Put by one test never reach another.
class AgentHooksTest : public hooktest::HomeTest {};

// Turns a Status into text so that one EXPECT_EQ checks both the outcome and the message: success
// yields "" and a failure its Message(), so comparing with "" asserts success.
std::string ErrorOf(const util::Status& status) {
    return status ? "" : status.error().Message();
}

// --- Whole written forms --------------------------------------------------------------------

TEST_F(AgentHooksTest, WritesClaudeFileFromNothing) {
    // Only the directory exists, so Install must create settings.json inside it.
    Mkdir(".claude");
    ASSERT_TRUE(Manager(kBin).Install());
    // The exact bytes: keys sorted, two-space indent, a final newline; Notification carries
    // matcher "*", while Stop has no matcher.
    EXPECT_EQ(get(kClaude.file), R"({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "/opt/vopsel/bin/vopsel notify hook --tool=claude --event=notification",
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "/opt/vopsel/bin/vopsel notify hook --tool=claude --event=stop",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)");
    // New files get their mode less the umask, so 0644 assumes the usual umask that masks group
    // and other write.
    EXPECT_EQ(ModeOf(Path(kClaude.file)), 0644u);
    EXPECT_FALSE(Exists(kClaude.file + ".vopsel.bak"));  // nothing to copy
}

// Unlike claude, the stop event goes under SessionEnd with matcher "exit", and installation also
// switches hooks on through hooks.enabled and tools.enableHooks.
TEST_F(AgentHooksTest, WritesGeminiFileFromNothing) {
    Mkdir(".gemini");
    ASSERT_TRUE(Manager(kBin).Install());
    EXPECT_EQ(get(kGemini.file), R"({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "/opt/vopsel/bin/vopsel notify hook --tool=gemini --event=notification",
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "/opt/vopsel/bin/vopsel notify hook --tool=gemini --event=stop",
            "type": "command"
          }
        ],
        "matcher": "exit"
      }
    ],
    "enabled": [
      "*"
    ]
  },
  "tools": {
    "enableHooks": true
  }
}
)");
    EXPECT_EQ(ModeOf(Path(kGemini.file)), 0644u);
}

// Codex gets a single notify array holding the bare executable path, with none of the arguments
// the JSON agents' commands carry.
TEST_F(AgentHooksTest, WritesCodexFileFromNothing) {
    Mkdir(".codex");
    ASSERT_TRUE(Manager(kBin).Install());
    EXPECT_EQ(get(kCodex.file), "notify = [\"/opt/vopsel/bin/vopsel\"]\n");
    EXPECT_EQ(ModeOf(Path(kCodex.file)), 0644u);
}

// Installing into a real-looking file gives exactly the golden file (regenerate with
// VOPSEL_UPDATE_GOLDEN=1 and review the difference).
TEST_F(AgentHooksTest, InstalledFilesMatchGoldenFiles) {
    // The golden name comes from tool and input file name, e.g. {kCodex, "codex/basic.toml"} gives
    // "golden/codex-basic.toml".
    struct Case {
        AgentFile agent;
        std::string input;
    };
    const Case cases[] = {
        {kClaude, "claude/foreign_hooks.json"}, {kClaude, "claude/unicode.json"},
        {kClaude, "claude/numbers.json"},       {kGemini, "gemini/foreign_session_end.json"},
        {kGemini, "gemini/tools_string.json"},  {kCodex, "codex/basic.toml"},
        {kCodex, "codex/profiles_mcp.toml"},    {kCodex, "codex/arrays_of_tables.toml"},
        {kCodex, "codex/dates_numbers.toml"},   {kCodex, "codex/unicode_keys.toml"},
        {kCodex, "codex/legacy_keys.toml"},     {kCodex, "codex/only_tables.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Wiping the home between cases leaves exactly one agent's file, so Install touches that
        // file alone.
        fs::remove_all(home_);
        Put(c.agent.file, ReadFile(DataFile(c.input)));
        ASSERT_TRUE(Manager(kBin).Install());
        std::string golden =
            DataFile("golden/" + c.agent.tool + "-" + fs::path(c.input).filename().string());
        // With the variable set, the golden file is rewritten from the current output before the
        // comparison, so the check below passes and only the difference shows what changed.
        if (std::getenv("VOPSEL_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(golden, std::ios::binary) << get(c.agent.file);
        }
        EXPECT_EQ(get(c.agent.file), ReadFile(golden));
    }
}

// --- Round trips over the corpus ------------------------------------------------------------

// A settings document as the writer leaves it: keys sorted, numbers as float64.
json::Document Normalized(const json::Document& document) {
    // Writing compactly (indent -1) with sorted keys and parsing again gives two documents that
    // compare equal whatever their key order or number spelling; the result is dereferenced
    // unchecked because the writer's own output is expected to parse.
    return *json::Parse(json::Write(document, {.indent = -1, .sort_keys = true}));
}

// On a parse failure the test is marked failed with the text, yet an empty Document is still
// returned so the caller's comparison runs and shows the difference.
json::Document ParseJson(const std::string& text) {
    auto document = json::Parse(text);
    EXPECT_TRUE(document) << text;
    return document ? *document : json::Document();
}

// What a Claude Code file holds after installation and removal: event members that held
// nothing foreign are gone, and so is a `hooks` member left empty or of another kind.
json::Document ClaudeAfterRoundTrip(json::Document doc) {
    // An input that parses to null comes back as an empty object, the form installation and
    // removal leave.
    if (doc.is_null()) return json::Document::object();
    auto hooks = doc.find("hooks");
    if (hooks == doc.end()) return doc;
    // A `hooks` member that is not an object is dropped entirely.
    if (!hooks->is_object()) {
        doc.erase(hooks);
        return doc;
    }
    // Only these two events are ours; a Stop or Notification list left empty or not a list is
    // dropped, e.g. {"hooks":{"Stop":[]}} ends as {}, while foreign events stay.
    for (const char* event : {"Stop", "Notification"}) {
        auto list = hooks->find(event);
        if (list != hooks->end() && (!list->is_array() || list->empty())) hooks->erase(list);
    }
    // Once both events are gone and nothing else remains, `hooks` itself goes.
    if (hooks->empty()) doc.erase(hooks);
    return doc;
}

// Gemini CLI keeps hooks switched on after removal.
json::Document GeminiAfterRoundTrip(json::Document doc) {
    // Null or non-object `tools` and `hooks` are replaced by objects, matching what installation
    // leaves before it adds its members.
    if (doc.is_null()) doc = json::Document::object();
    if (!doc["tools"].is_object()) doc["tools"] = json::Document::object();
    doc["tools"]["enableHooks"] = true;
    if (!doc["hooks"].is_object()) doc["hooks"] = json::Document::object();
    // Installation replaces `enabled` with ["*"] whatever it held, and removal keeps that value.
    doc["hooks"]["enabled"] = json::Document::array({"*"});
    // SessionEnd and Notification are the two events installation writes; lists left empty or not
    // lists are dropped.
    for (const char* event : {"SessionEnd", "Notification"}) {
        auto list = doc["hooks"].find(event);
        if (list != doc["hooks"].end() && (!list->is_array() || list->empty())) {
            doc["hooks"].erase(list);
        }
    }
    return doc;
}

// Sorting fixes the order of cases and so of the SCOPED_TRACE output; the returned names are
// relative to the data root so DataFile can resolve them.
std::vector<std::string> Corpus(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(DataFile(dir))) {
        files.push_back(dir + "/" + entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// For each JSON corpus file: install, install again, remove, checking the backup, that
// installation is idempotent and the final document.
TEST_F(AgentHooksTest, JsonCorpusSurvivesInstallAndRemoval) {
    for (const AgentFile& agent : {kClaude, kGemini}) {
        for (const std::string& input : Corpus(agent.tool)) {
            SCOPED_TRACE(input);
            fs::remove_all(home_);
            std::string original = ReadFile(DataFile(input));
            Put(agent.file, original);
            auto m = Manager(kBin);

            ASSERT_TRUE(m.Install());
            std::string first = get(agent.file);
            // The first installation copies the original bytes, unchanged, beside the file, and a
            // new copy gets mode 0600.
            EXPECT_EQ(get(agent.file + ".vopsel.bak"), original);
            EXPECT_EQ(ModeOf(Path(agent.file + ".vopsel.bak")), 0600u);
            // Exactly one status, since only this agent's file exists in the home.
            ASSERT_EQ(m.GetStatus().size(), 1u);
            EXPECT_TRUE(m.GetStatus()[0].installed);

            // The copy is taken on every installation, so after the second it holds the first
            // installed form rather than the original.
            ASSERT_TRUE(m.Install());
            EXPECT_EQ(get(agent.file), first) << "a second installation changed the file";
            EXPECT_EQ(get(agent.file + ".vopsel.bak"), first);

            ASSERT_TRUE(m.Uninstall());
            EXPECT_FALSE(m.GetStatus()[0].installed);
            // The expected document is derived from the original, and both sides are normalized
            // because removal rewrites formatting and key order.
            json::Document before = ParseJson(original);
            json::Document expected = agent.tool == "claude" ? ClaudeAfterRoundTrip(before)
                                                             : GeminiAfterRoundTrip(before);
            EXPECT_EQ(Normalized(ParseJson(get(agent.file))), Normalized(expected))
                << get(agent.file);
        }
    }
}

// What config.toml holds after installation and removal: the legacy keys are gone, and
// `notify` keeps only its non-empty strings (or goes when none is left or it was no list).
toml::table CodexAfterRoundTrip(toml::table doc) {
    // Installation drops empty strings and non-strings from notify (see
    // CodexNotifyListKeepsForeignEntries) and removal drops our path, so e.g. ["/srv/notify.sh",
    // "", 7] ends as ["/srv/notify.sh"], and a list with nothing kept is erased.
    for (const char* key : {"hooks", "stop", "notification"}) doc.erase(key);
    if (toml::array* notify = doc["notify"].as_array()) {
        toml::array kept;
        for (const auto& element : *notify) {
            if (element.is_string() && !element.as_string()->get().empty()) kept.push_back(element);
        }
        if (kept.empty()) {
            doc.erase("notify");
        } else {
            *notify = std::move(kept);
        }
    } else {
        doc.erase("notify");
    }
    return doc;
}

// The TOML counterpart of the JSON round trip, comparing parsed tables rather than bytes.
TEST_F(AgentHooksTest, TomlCorpusSurvivesInstallAndRemoval) {
    for (const std::string& input : Corpus("codex")) {
        SCOPED_TRACE(input);
        fs::remove_all(home_);
        std::string original = ReadFile(DataFile(input));
        Put(kCodex.file, original);
        auto m = Manager(kBin);

        ASSERT_TRUE(m.Install());
        std::string first = get(kCodex.file);
        auto installed = tomldoc::ParseToml(first);
        ASSERT_TRUE(installed) << installed.error().Message() << "\n" << first;
        // Our path must be the first element of notify after installation.
        EXPECT_EQ(*(*installed)["notify"][0].value<std::string>(), kBin);
        EXPECT_TRUE(m.GetStatus()[0].installed);

        ASSERT_TRUE(m.Install());
        EXPECT_EQ(get(kCodex.file), first) << "a second installation changed the file";
        EXPECT_EQ(get(kCodex.file + ".vopsel.bak"), first);

        ASSERT_TRUE(m.Uninstall());
        EXPECT_FALSE(m.GetStatus()[0].installed);
        auto after = tomldoc::ParseToml(get(kCodex.file));
        ASSERT_TRUE(after) << after.error().Message();
        // The original is parsed again and compared as a table, so formatting differences do not
        // count.
        EXPECT_EQ(*after, CodexAfterRoundTrip(*tomldoc::ParseToml(original))) << get(kCodex.file);
    }
}

// --- Files that do not parse ----------------------------------------------------------------

// A settings file that exists but cannot be read is not an empty one: taking it for one
// would replace the user's settings with ours.
TEST_F(AgentHooksTest, UnreadableFilesAreNotTakenForMissingOnes) {
    for (const AgentFile& agent : {kClaude, kGemini, kCodex}) {
        SCOPED_TRACE(agent.tool);
        fs::remove_all(home_);
        Mkdir(agent.dir);
        // A link to itself cannot be opened, even by root.
        fs::create_symlink(Path(agent.file), Path(agent.file));
        // The message chain is "install <tool> hook: read <tool> config: open <path>: " followed
        // by the system's own words, which are left unchecked.
        auto installed = Manager(kBin).Install();
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().Message().starts_with(
            "install " + agent.tool + " hook: read " + agent.tool + " config: open " +
            Path(agent.file) + ": "))
            << installed.error().Message();
        // The link stays in place and no copy is made, since the read failed before anything was
        // written.
        EXPECT_TRUE(fs::is_symlink(Path(agent.file)));
        EXPECT_FALSE(Exists(agent.file + ".vopsel.bak"));
    }
}

// A FIFO in place of an agent's file would block every reader for good: the installation
// fails at once and leaves it, removal and the reports take it for a file without our hooks.
TEST_F(AgentHooksTest, FifosInPlaceOfTheFilesFailAtOnce) {
    // The order claude, codex, gemini is the order in which the joined error below lists them.
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        Mkdir(agent.dir);
        ASSERT_EQ(::mkfifo(Path(agent.file).c_str(), 0644), 0);
    }
    auto m = Manager(kBin);
    // Unlike the unreadable link, the message has no open step: the FIFO is refused as not a
    // regular file.
    auto failure = [&](const AgentFile& agent) {
        return "install " + agent.tool + " hook: read " + agent.tool +
               " config: " + Path(agent.file) + ": not a regular file";
    };
    // Failures are joined inside brackets, separated by single spaces, in the order claude, codex,
    // gemini.
    EXPECT_EQ(ErrorOf(m.Install()), "some hooks failed to install: [" + failure(kClaude) + " " +
                                        failure(kCodex) + " " + failure(kGemini) + "]");
    EXPECT_TRUE(m.Uninstall());
    const auto statuses = m.GetStatus();
    EXPECT_EQ(statuses.size(), 3u);
    // All three still appear in the status list, each reported as not installed.
    for (const auto& status : statuses) EXPECT_FALSE(status.installed) << status.tool;
    EXPECT_TRUE(m.ValidateBinaryPaths().empty());
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        EXPECT_TRUE(fs::is_fifo(Path(agent.file))) << agent.tool;
        EXPECT_FALSE(Exists(agent.file + ".vopsel.bak")) << agent.tool;
    }
}

// A link to a device that never ends is refused before the first byte, not read until
// memory runs out.
TEST_F(AgentHooksTest, ALinkToAnEndlessDeviceIsNeverRead) {
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        Mkdir(agent.dir);
        // Each agent's file is a link to a device that yields bytes forever.
        fs::create_symlink("/dev/zero", Path(agent.file));
    }
    auto m = Manager(kBin);
    // GetStatus, ValidateBinaryPaths and Uninstall all go through the links; the test finishing at
    // all shows none of them reads the device to its end.
    for (const auto& status : m.GetStatus()) EXPECT_FALSE(status.installed) << status.tool;
    EXPECT_TRUE(m.ValidateBinaryPaths().empty());
    EXPECT_TRUE(m.Uninstall());
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        EXPECT_TRUE(fs::is_symlink(Path(agent.file))) << agent.tool;
    }
}

// A file beyond the generous read limit fails the installation: taken for an empty one, it
// would be replaced with our hooks alone.
TEST_F(AgentHooksTest, AFileBeyondTheReadLimitIsLeftAlone) {
    // One byte past the read limit; truncate gives the file that size without writing the bytes.
    const auto size = static_cast<off_t>(platform::kDefaultReadLimit + 1);
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        Put(agent.file, "");
        ASSERT_EQ(::truncate(Path(agent.file).c_str(), size), 0);
        // The per-agent methods are called directly with home_, so their errors lack the "install
        // <tool> hook: " prefix that Install adds.
        auto status = agent.tool == "claude"  ? Manager(kBin).InstallClaudeHook(home_)
                      : agent.tool == "codex" ? Manager(kBin).InstallCodexHook(home_)
                                              : Manager(kBin).InstallGeminiHook(home_);
        EXPECT_EQ(ErrorOf(status),
                  "read " + agent.tool + " config: read " + Path(agent.file) + ": file too large");
        // The oversized file keeps its size and no copy is made beside it.
        EXPECT_EQ(fs::file_size(Path(agent.file)), static_cast<std::uintmax_t>(size));
        EXPECT_FALSE(Exists(agent.file + ".vopsel.bak")) << agent.tool;
    }
}

TEST_F(AgentHooksTest, InvalidFilesStayByteIdentical) {
    struct Case {
        AgentFile agent;
        std::string input;
        std::string install_error;    // exact, or the prefix before the parser's own words
        std::string uninstall_error;  // prefix
    };
    // Each invalid JSON input runs as both claude and gemini: claude's install message is a fixed
    // sentence, gemini's carries the parser's words after the prefix.
    std::vector<Case> cases;
    for (const char* input : {"trailing_comma.json", "comment.json", "empty.json", "blank.json",
                              "array.json", "string.json", "truncated.json", "two_values.json"}) {
        cases.push_back({kClaude, std::string("invalid/") + input,
                         "install claude hook: claude config file format error: please check JSON "
                         "syntax and retry",
                         "uninstall claude hook: parse claude config: "});
        cases.push_back({kGemini, std::string("invalid/") + input,
                         "install gemini hook: parse gemini config: ",
                         "uninstall gemini hook: parse gemini config: "});
    }
    // Codex inputs are checked only by their message prefixes.
    for (const char* input : {"broken.toml", "duplicate_key.toml"}) {
        cases.push_back({kCodex, std::string("invalid/") + input,
                         "install codex hook: parse codex config: ",
                         "uninstall codex hook: parse codex config: "});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fs::remove_all(home_);
        std::string original = ReadFile(DataFile(c.input));
        Put(c.agent.file, original);
        auto m = Manager(kBin);

        auto installed = m.Install();
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().Message().starts_with(c.install_error))
            << installed.error().Message();
        // Only claude's install message is fixed, so only it is compared whole.
        if (c.agent.tool == "claude") {
            EXPECT_EQ(installed.error().Message(), c.install_error);
        }
        EXPECT_EQ(get(c.agent.file), original);
        // Codex copies the file before it reads it; the JSON agents copy nothing.
        EXPECT_EQ(Exists(c.agent.file + ".vopsel.bak"), c.agent.tool == "codex");

        // Removal fails on the same file with a parse error and must leave its bytes unchanged
        // too.
        auto removed = m.Uninstall();
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().Message().starts_with(c.uninstall_error))
            << removed.error().Message();
        EXPECT_EQ(get(c.agent.file), original);

        // A file that does not parse counts as not installed and reports no stale path.
        EXPECT_FALSE(m.GetStatus()[0].installed);
        EXPECT_TRUE(m.ValidateBinaryPaths().empty());
    }
}

// 150,000 levels of dotted keys or table headers would overflow the parser's stack: such a
// file is refused like any other that does not parse, and stays as it is.
TEST_F(AgentHooksTest, DeeplyNestedCodexFileIsLeftAlone) {
    std::string deep;
    // Builds "k.k.k..." with 150000 keys, used both as a dotted key assignment and as a table
    // header.
    for (int i = 0; i < 150000; ++i) deep += i == 0 ? "k" : ".k";
    for (const std::string& original : {deep + " = 1\n", "[" + deep + "]\n"}) {
        fs::remove_all(home_);
        Put(kCodex.file, original);
        auto m = Manager(kBin);
        EXPECT_EQ(ErrorOf(m.Install()),
                  "install codex hook: parse codex config: toml: nesting too deep");
        EXPECT_EQ(ErrorOf(m.Uninstall()),
                  "uninstall codex hook: parse codex config: toml: nesting too deep");
        EXPECT_EQ(get(kCodex.file), original);
        ASSERT_EQ(m.GetStatus().size(), 1u);
        EXPECT_FALSE(m.GetStatus()[0].installed);
    }
}

TEST_F(AgentHooksTest, FailuresOfSeveralAgentsAreJoined) {
    // Claude's file fails to parse, codex has only its directory, gemini's file is an array: two
    // failures and one success.
    Put(kClaude.file, "{,}");
    Mkdir(".codex");
    Put(kGemini.file, "[]");
    auto status = Manager(kBin).Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(),
              "some hooks failed to install: [install claude hook: claude config file format "
              "error: please check JSON syntax and retry install gemini hook: parse gemini "
              "config: settings file holds an array, not an object]");
    // Codex is written although claude failed before it, so one agent's failure does not stop the
    // rest.
    EXPECT_EQ(get(kCodex.file), "notify = [\"/opt/vopsel/bin/vopsel\"]\n");  // not stopped
}

// --- Removal --------------------------------------------------------------------------------

TEST_F(AgentHooksTest, RemovalLeavesFilesWithoutOurHooksUntouched) {
    // The odd spacing would be lost on any rewrite, so unchanged bytes show that removal writes
    // nothing when none of our hooks is present.
    const std::string claude = "{\"model\":\"opus\",   \"hooks\": {\"Stop\": [{\"hooks\": []}]}}";
    const std::string codex =
        "# keep this comment\nmodel = 'o3'\nnotify = [\"python3\", \"n.py\"]\n";
    // `enabled` alone is not one of our hooks, so the gemini file stays as it is.
    const std::string gemini = "{\"hooks\": {\"enabled\": [\"*\"]}}";
    Put(kClaude.file, claude);
    Put(kCodex.file, codex);
    Put(kGemini.file, gemini);
    ASSERT_TRUE(Manager(kBin).Uninstall());
    EXPECT_EQ(get(kClaude.file), claude);
    EXPECT_EQ(get(kCodex.file), codex);
    EXPECT_EQ(get(kGemini.file), gemini);
}

// Removing everything installation added leaves claude "{}\n", codex an empty file and gemini its
// switched-on settings.
TEST_F(AgentHooksTest, RemovalOfOnlyOurHooksEmptiesTheFiles) {
    Mkdir(".claude");
    Mkdir(".codex");
    Mkdir(".gemini");
    auto m = Manager(kBin);
    ASSERT_TRUE(m.Install());
    ASSERT_TRUE(m.Uninstall());
    EXPECT_EQ(get(kClaude.file), "{}\n");
    EXPECT_EQ(get(kCodex.file), "");
    EXPECT_EQ(get(kGemini.file), R"({
  "hooks": {
    "enabled": [
      "*"
    ]
  },
  "tools": {
    "enableHooks": true
  }
}
)");
    // Install found no claude file to copy, and Uninstall made no copy either.
    EXPECT_FALSE(Exists(kClaude.file + ".vopsel.bak"));
}

// With no settings files, removal must not create empty ones in the agents' directories.
TEST_F(AgentHooksTest, RemovalWithoutFilesCreatesNothing) {
    Mkdir(".claude");
    Mkdir(".codex");
    Mkdir(".gemini");
    ASSERT_TRUE(Manager(kBin).Uninstall());
    EXPECT_TRUE(fs::is_empty(Path(".claude")));
    EXPECT_TRUE(fs::is_empty(Path(".codex")));
    EXPECT_TRUE(fs::is_empty(Path(".gemini")));
}

// Without a home directory the manager fails with the lookup's error; it never falls back
// to the working directory, which is often a project with its own .claude/settings.json.
TEST_F(AgentHooksTest, WithoutAHomeTheWorkingDirectoryIsLeftAlone) {
    // These settings hold a command that looks like ours and sit where a fallback to the working
    // directory would find them.
    const std::string project_settings = R"({"hooks": {"Stop": [{"hooks": [{"type": "command", )"
                                         R"("command": "/opt/vopsel/bin/vopsel notify hook"}]}]}})";
    Put(kClaude.file, project_settings);
    Mkdir(".codex");
    const fs::path saved = fs::current_path();
    // The working directory becomes the home, so any fallback to it would reach the file written
    // above.
    fs::current_path(home_);
    // The home lookup returns the error "no home" instead of a path.
    agents::HookManager without_home(
        kBin, [] { return util::Result<std::string>(util::Error("no home")); },
        hooktest::SearchIn(root_ + "/bin"));

    // Each operation reports the lookup's error unchanged, and the list-returning ones return
    // nothing.
    EXPECT_EQ(ErrorOf(without_home.Install()), "no home");
    EXPECT_EQ(ErrorOf(without_home.Uninstall()), "no home");
    EXPECT_TRUE(without_home.GetStatus().empty());
    EXPECT_TRUE(without_home.ValidateBinaryPaths().empty());
    // The working directory is restored before TearDown removes the root that contains it.
    fs::current_path(saved);

    EXPECT_EQ(get(kClaude.file), project_settings);
    EXPECT_FALSE(Exists(kClaude.file + ".vopsel.bak"));
    EXPECT_TRUE(fs::is_empty(Path(".codex")));
}

TEST_F(AgentHooksTest, GeminiRemovalDropsEnabledTrueOnlyWhenAlone) {
    // The entry's executable path differs from kBin, yet Uninstall still removes it.
    const std::string entry =
        R"({"hooks": [{"type": "command", "command": "/x/vopsel notify hook --tool=gemini --event=stop"}]})";
    // With `enabled: true` as the only other member, removal leaves nothing and the file becomes
    // "{}\n".
    Put(kGemini.file, R"({"hooks": {"enabled": true, "SessionEnd": [)" + entry + "]}}");
    ASSERT_TRUE(Manager(kBin).Uninstall());
    EXPECT_EQ(get(kGemini.file), "{}\n");

    // Here a foreign BeforeTool list remains, so `enabled: true` stays; the entry under Stop is
    // removed as well.
    Put(kGemini.file, R"({"hooks": {"enabled": true, "BeforeTool": [], "Stop": [)" + entry + "]}}");
    ASSERT_TRUE(Manager(kBin).Uninstall());
    EXPECT_EQ(get(kGemini.file),
              "{\n  \"hooks\": {\n    \"BeforeTool\": [],\n    \"enabled\": true\n  }\n}\n");
}

TEST_F(AgentHooksTest, CodexNotifyListKeepsForeignEntries) {
    // Installation keeps "/srv/notify.sh", drops "/usr/bin/vopcmd", "/old/place/vopsel", "" and 7,
    // and puts our path first.
    Put(kCodex.file,
        R"(notify = ["/usr/bin/vopcmd", "/srv/notify.sh", "", 7, "/old/place/vopsel"])");
    auto m = Manager(kBin);
    ASSERT_TRUE(m.Install());
    EXPECT_EQ(get(kCodex.file), "notify = [\"/opt/vopsel/bin/vopsel\", \"/srv/notify.sh\"]\n");

    // Removal on its own drops our path and the number 7 but keeps the empty string.
    Put(kCodex.file, R"(notify = ["/opt/vopsel/bin/vopsel", "/srv/notify.sh", "", 7])");
    ASSERT_TRUE(m.Uninstall());
    EXPECT_EQ(get(kCodex.file), "notify = [\"/srv/notify.sh\", \"\"]\n");

    // A whole command line is not the tool's entry.
    Put(kCodex.file, R"(notify = ["/opt/vopsel/bin/vopsel notify hook --tool=codex"])");
    // Only an element equal to the executable path counts as installed, so this whole command line
    // stays untouched.
    EXPECT_FALSE(m.IsCodexHookInstalled(home_));
    ASSERT_TRUE(m.Uninstall());
    EXPECT_EQ(get(kCodex.file), R"(notify = ["/opt/vopsel/bin/vopsel notify hook --tool=codex"])");
}

TEST_F(AgentHooksTest, CodexCountsItsOwnPathUnderAnyFileName) {
    Put(kCodex.file, "model = \"o3\"\n");
    // An executable path with a different file name is still matched exactly.
    auto m = Manager("/home/dev/build/vopsel-debug");
    ASSERT_TRUE(m.Install());
    EXPECT_TRUE(m.IsCodexHookInstalled(home_));
    // The second installation adds no second entry, and the existing model line keeps its place.
    ASSERT_TRUE(m.Install());
    EXPECT_EQ(get(kCodex.file), "model = \"o3\"\nnotify = [\"/home/dev/build/vopsel-debug\"]\n");
    ASSERT_TRUE(m.Uninstall());
    EXPECT_EQ(get(kCodex.file), "model = \"o3\"\n");
}

// --- Files: links, modes, backups -----------------------------------------------------------

TEST_F(AgentHooksTest, SymlinkedSettingsKeepTheirLinkAndMode) {
    // The real file has mode 0640 and sits behind a relative link from the claude settings path.
    Put("dotfiles/claude.json", "{\"model\": \"opus\"}");
    ::chmod(Path("dotfiles/claude.json").c_str(), 0640);
    Mkdir(".claude");
    fs::create_symlink("../dotfiles/claude.json", Path(kClaude.file));

    auto m = Manager(kBin);
    ASSERT_TRUE(m.Install());
    // Writing goes through the link: it stays a link, the target keeps its mode and its other
    // members.
    EXPECT_TRUE(fs::is_symlink(Path(kClaude.file)));
    EXPECT_EQ(ModeOf(Path("dotfiles/claude.json")), 0640u);
    EXPECT_TRUE(m.IsClaudeHookInstalled(home_));
    EXPECT_EQ(ParseJson(get("dotfiles/claude.json"))["model"], "opus");
    // The copy is made at the link's path plus ".vopsel.bak" and holds the target's bytes.
    EXPECT_EQ(get(kClaude.file + ".vopsel.bak"), "{\"model\": \"opus\"}");

    ASSERT_TRUE(m.Uninstall());
    EXPECT_TRUE(fs::is_symlink(Path(kClaude.file)));
    // After removal the target holds the same data, reformatted with a two-space indent and a
    // final newline.
    EXPECT_EQ(get("dotfiles/claude.json"), "{\n  \"model\": \"opus\"\n}\n");
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("dotfiles")), fs::directory_iterator()), 1);
}

TEST_F(AgentHooksTest, BackupHoldsTheFileBeforeTheLatestInstallation) {
    // An existing copy with mode 0640 is overwritten in place rather than replaced.
    Put(kCodex.file, "model = \"o3\"\n");
    Put(kCodex.file + ".vopsel.bak", "old copy");
    ::chmod(Path(kCodex.file + ".vopsel.bak").c_str(), 0640);
    auto m = Manager(kBin);
    ASSERT_TRUE(m.Install());
    EXPECT_EQ(get(kCodex.file + ".vopsel.bak"), "model = \"o3\"\n");
    EXPECT_EQ(ModeOf(Path(kCodex.file + ".vopsel.bak")), 0640u);  // an existing copy keeps it
    std::string first = get(kCodex.file);
    ASSERT_TRUE(m.Install());
    // A second installation copies the first installed form, so the copy always holds the state
    // just before the latest installation.
    EXPECT_EQ(get(kCodex.file + ".vopsel.bak"), first);
}

TEST_F(AgentHooksTest, OnlyConfigClaudeCreatesTheClaudeDirectory) {
    Mkdir(".config/claude");
    auto m = Manager(kBin);
    ASSERT_EQ(m.GetStatus().size(), 1u);
    EXPECT_EQ(m.GetStatus()[0].tool, "claude");
    ASSERT_TRUE(m.Install());
    EXPECT_EQ(ModeOf(Path(".claude")), 0755u);
    EXPECT_EQ(ModeOf(Path(kClaude.file)), 0644u);
}

// New files are made as an ordinary create makes them; the directories do the same.
TEST_F(AgentHooksTest, NewFilesGetTheirModeLessTheUmask) {
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) Mkdir(agent.dir);
    // The umask is process-wide, so it is set around Install alone and restored before any
    // assertion can end the test.
    const mode_t old_umask = ::umask(077);
    const util::Status installed = Manager(kBin).Install();
    ::umask(old_umask);
    ASSERT_TRUE(installed) << installed.error().Message();
    for (const AgentFile& agent : {kClaude, kCodex, kGemini}) {
        // 0600 is what remains once 077 masks the group and other bits.
        EXPECT_EQ(ModeOf(Path(agent.file)), 0600u) << agent.tool;
    }
}

TEST_F(AgentHooksTest, DirectoryInTheWayFailsTheWrite) {
    Mkdir(".config/claude");
    // A plain file named .claude stands where the directory must go, so creating the directory
    // fails.
    Put(".claude", "a file where the directory belongs");
    auto status = Manager(kBin).Install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "install claude hook: create config directory: mkdir " +
                                            Path(".claude") + ": not a directory");
}

// --- Status and stale paths -----------------------------------------------------------------

TEST_F(AgentHooksTest, NoAgentsMeansNothingToDo) {
    auto m = Manager(kBin);
    EXPECT_TRUE(m.Install());
    EXPECT_TRUE(m.Uninstall());
    EXPECT_TRUE(m.GetStatus().empty());
    EXPECT_TRUE(m.ValidateBinaryPaths().empty());
    // With no agent directories, nothing is created in the home.
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(AgentHooksTest, StatusListsPresentAgentsInOrder) {
    // Directories are created in the order gemini, claude, codex, yet statuses come back as
    // claude, codex, gemini, and claude's file that does not parse still appears.
    Mkdir(".gemini");
    Mkdir(".claude");
    Put(kClaude.file, "{not json");
    Mkdir(".codex");
    auto statuses = Manager(kBin).GetStatus();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].tool, "claude");
    EXPECT_EQ(statuses[1].tool, "codex");
    EXPECT_EQ(statuses[2].tool, "gemini");
    for (const auto& s : statuses) EXPECT_FALSE(s.installed);
}

TEST_F(AgentHooksTest, StalePathsAreReportedPerAgentUntilReinstalled) {
    Mkdir(".claude");
    Mkdir(".codex");
    Mkdir(".gemini");
    // Installing with a path that does not exist, then checking with another manager, reports the
    // stale path once per agent.
    ASSERT_TRUE(Manager("/gone/vopsel").Install());
    EXPECT_EQ(Manager(bin_).ValidateBinaryPaths(),
              (std::vector<std::string>{"/gone/vopsel", "/gone/vopsel", "/gone/vopsel"}));

    // An executable now exists at bin_, so reinstalling with it leaves no stale path.
    MakeRecordingScript(bin_, root_ + "/log");
    ASSERT_TRUE(Manager(bin_).Install());
    EXPECT_TRUE(Manager(bin_).ValidateBinaryPaths().empty());

    // Gemini's lookup reads Stop first, where installation never looks.
    Put(kGemini.file, R"({"hooks": {"Stop": [{"hooks": [{"command": "/gone/vopsel notify hook"}]}],
        "SessionEnd": [{"hooks": [{"command": "/gone/x notify hook"}]}]}})");
    EXPECT_EQ(Manager(bin_).ValidateBinaryPaths(), std::vector<std::string>{"/gone/vopsel"});

    // A bare name is looked up on the search path.
    Put(kGemini.file,
        R"({"hooks": {"SessionEnd": [{"hooks": [{"command": "vopsel notify hook"}]}]}})");
    EXPECT_TRUE(Manager(bin_).ValidateBinaryPaths().empty());
    Put(kGemini.file,
        R"({"hooks": {"SessionEnd": [{"hooks": [{"command": "vopsel-x notify hook"}]}]}})");
    EXPECT_EQ(Manager(bin_).ValidateBinaryPaths(), std::vector<std::string>{"vopsel-x"});
}

// --- Executable paths the shell must not misread ---------------------------------------------

TEST_F(AgentHooksTest, InstalledCommandsRunTheToolThroughTheShell) {
    // Each directory name holds characters a shell would split on, expand, or run.
    const std::string dirs[] = {
        "/with blank",
        "/quote's \"double\"",
        "/semi;colon & amp | pipe",
        "/dollar $(touch INJECTED) `touch INJECTED` $HOME",
        "/star * and ? and [x] ~tilde #hash",
        "/tab\there",
    };
    Mkdir(".claude");
    Mkdir(".gemini");
    for (const std::string& dir : dirs) {
        SCOPED_TRACE(dir);
        // The recording script stands in place of the executable, so running the command shows the
        // exact arguments it received.
        std::string binary = root_ + dir + "/vopsel";
        std::string log = root_ + "/args.log";
        fs::remove(log);
        MakeRecordingScript(binary, log);
        auto m = Manager(binary);
        ASSERT_TRUE(m.Install());

        auto settings = ParseJson(get(kClaude.file));
        std::string command = settings["hooks"]["Stop"][0]["hooks"][0]["command"];
        EXPECT_EQ(m.GetHookCommand("claude", "stop"), command);
        // The command travels in an environment variable so the outer shell does not parse it;
        // only the inner sh -c does, running from root_ so a stray touch INJECTED would land
        // there.
        std::string shell = "cd '" + root_ + "' && /bin/sh -c \"$VOPSEL_HOOK_COMMAND\"";
        ::setenv("VOPSEL_HOOK_COMMAND", command.c_str(), 1);
        ASSERT_EQ(std::system(shell.c_str()), 0) << command;
        ::unsetenv("VOPSEL_HOOK_COMMAND");
        // Exactly these four arguments show the path was taken as one word, and the missing
        // INJECTED file shows no substitution ran.
        EXPECT_EQ(ReadFile(log), "notify\nhook\n--tool=claude\n--event=stop\n");
        EXPECT_FALSE(fs::exists(root_ + "/INJECTED"));

        // Reading back the gemini file must recover the unquoted executable path.
        EXPECT_EQ(agents::GetJsonHookBinaryPath(Path(kGemini.file)), binary);
        EXPECT_TRUE(m.ValidateBinaryPaths().empty());
        fs::remove(binary);
        // With the executable removed, both JSON agents report it stale, so it appears twice.
        EXPECT_EQ(m.ValidateBinaryPaths(), (std::vector<std::string>{binary, binary}));
    }
}

TEST_F(AgentHooksTest, CommonPathsAreWrittenUnquoted) {
    auto m = Manager("/Users/me/go/bin/vopsel");
    // A plain path is written without quotes.
    EXPECT_EQ(m.GetHookCommand("claude", "stop"),
              "/Users/me/go/bin/vopsel notify hook --tool=claude --event=stop");
    // These punctuation characters are accepted unquoted as well.
    EXPECT_EQ(Manager("/opt/a_b.c+d,e:f@g%h=i-j/vopsel").QuotedBinaryPath(),
              "/opt/a_b.c+d,e:f@g%h=i-j/vopsel");
    // A blank in the path makes the whole path single-quoted.
    EXPECT_EQ(Manager("/Applications/My App/vopsel").GetHookCommand("gemini", "stop"),
              "'/Applications/My App/vopsel' notify hook --tool=gemini --event=stop");
}

}  // namespace
