#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/detail.hpp"

namespace cli {
namespace {

// A tree shaped like the tool's: the root's help and version letters, doctor's -v, and
// update's long flags, one of which shares its name with the root's version switch.
struct Tree {
    Command root{.Name = "vopsel",
                 .ShortHelp = "root",
                 .Flags = {{"help", "h", "Show help information", ""},
                           {"version", "v", "Show version information", ""}}};
    Command pair{.Name = "pair", .ShortHelp = "Pair"};
    Command doctor{.Name = "doctor",
                   .ShortHelp = "Doctor",
                   .Flags = {{"verbose", "v", "Show detailed diagnostic information", "false"}}};
    Command update{.Name = "update",
                   .ShortHelp = "Update",
                   .Flags = {{"check", "", "Only check", "false"},
                             {"version", "", "Version", ""},
                             {"source", "", "Source", "github"}}};
    Command notify{.Name = "notify", .ShortHelp = "Notify"};
    Command hook{.Name = "hook", .Aliases = {"h00k"}, .ShortHelp = "Hook", .Hidden = true};

    Tree() {
        root.SubCommands = {&pair, &doctor, &update, &notify};
        notify.SubCommands = {&hook};
    }
};

std::string pathOf(const ParsedArgs& parsed) {
    std::string names;
    for (const Command* command : parsed.path) names += (names.empty() ? "" : " ") + command->Name;
    return names;
}

TEST(ParseArgs, WordsBecomeStepsFlagsValuesOrPositionals) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        FlagMap flags;
        std::vector<std::string> positional;
    };
    const FlagMap root_defaults = {{"help", ""}, {"version", ""}};
    const FlagMap doctor_defaults = {{"help", ""}, {"version", ""}, {"verbose", "false"}};
    const auto with = [](FlagMap base, const FlagMap& changes) {
        for (const auto& [name, value] : changes) base[name] = value;
        return base;
    };
    const FlagMap update_defaults = with(root_defaults, {{"check", "false"}, {"source", "github"}});
    const Case cases[] = {
        {{}, "vopsel", root_defaults, {}},
        {{"update", "--source=dode"},
         "vopsel update",
         with(update_defaults, {{"source", "dode"}}),
         {}},
        {{"update", "--source", "dode"},
         "vopsel update",
         with(update_defaults, {{"source", "dode"}}),
         {}},
        {{"--title=a=b"}, "vopsel", with(root_defaults, {{"title", "a=b"}}), {}},
        {{"--title="}, "vopsel", with(root_defaults, {{"title", ""}}), {}},
        // A long flag swallows the next word even when it names a command.
        {{"--verbose", "doctor"}, "vopsel", with(root_defaults, {{"verbose", "doctor"}}), {}},
        {{"--check"}, "vopsel", with(root_defaults, {{"check", "true"}}), {}},
        {{"--check", "--source"},
         "vopsel",
         with(root_defaults, {{"check", "true"}, {"source", "true"}}),
         {}},
        {{"--check", "-x"}, "vopsel", with(root_defaults, {{"check", "true"}}), {}},
        {{"--check", ""}, "vopsel", with(root_defaults, {{"check", ""}}), {}},
        {{"--", "pair"}, "vopsel", with(root_defaults, {{"", "pair"}}), {}},
        {{"--"}, "vopsel", with(root_defaults, {{"", "true"}}), {}},
        // Letters are read against the current command only; unknown ones vanish.
        {{"-v", "doctor"}, "vopsel doctor", with(doctor_defaults, {{"version", "true"}}), {}},
        {{"doctor", "-v"}, "vopsel doctor", with(doctor_defaults, {{"verbose", "true"}}), {}},
        {{"doctor", "-h"}, "vopsel doctor", doctor_defaults, {}},
        {{"-h", "pair"}, "vopsel pair", with(root_defaults, {{"help", "true"}}), {}},
        {{"-x"}, "vopsel", root_defaults, {}},
        {{"-abc", "-", ""}, "vopsel", root_defaults, {"-abc", "-", ""}},
        {{"foo", "pair", "bar"}, "vopsel pair", root_defaults, {"foo", "bar"}},
        // Values set before the command word win over its defaults.
        {{"--source", "dode", "update"},
         "vopsel update",
         with(update_defaults, {{"source", "dode"}}),
         {}},
        {{"update", "--source", "a", "--source=b"},
         "vopsel update",
         with(update_defaults, {{"source", "b"}}),
         {}},
        {{"update", "--version"},
         "vopsel update",
         with(update_defaults, {{"version", "true"}}),
         {}},
        {{"update", "--version", "v0.1.0"},
         "vopsel update",
         with(update_defaults, {{"version", "v0.1.0"}}),
         {}},
        // Hidden children and aliases select like names.
        {{"notify", "hook"}, "vopsel notify hook", root_defaults, {}},
        {{"notify", "h00k"}, "vopsel notify hook", root_defaults, {}},
        {{"pair", "doctor"}, "vopsel pair", root_defaults, {"doctor"}},
    };
    for (const Case& c : cases) {
        Tree tree;
        const ParsedArgs parsed = parseArgs(tree.root, c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(pathOf(parsed), c.path);
        EXPECT_EQ(parsed.flags, c.flags);
        EXPECT_EQ(parsed.positional, c.positional);
    }
}

TEST(ParseFlag, ConsumesTheNextWordOnlyWhenItIsAValue) {
    const std::vector<std::string> args = {"--a", "x", "--b", "-c", "--d=", "--e"};
    std::size_t position = 0;
    EXPECT_EQ(parseFlag(args[0], args, position),
              std::make_pair(std::string("a"), std::string("x")));
    EXPECT_EQ(position, 1u);
    position = 2;
    EXPECT_EQ(parseFlag(args[2], args, position),
              std::make_pair(std::string("b"), std::string("true")));
    EXPECT_EQ(position, 2u);
    position = 4;
    EXPECT_EQ(parseFlag(args[4], args, position),
              std::make_pair(std::string("d"), std::string("")));
    EXPECT_EQ(position, 4u);
    position = 5;
    EXPECT_EQ(parseFlag(args[5], args, position),
              std::make_pair(std::string("e"), std::string("true")));
}

TEST(FindSubCommand, TriesChildrenInOrderNameThenAliases) {
    Command first{.Name = "a", .Aliases = {"x"}};
    Command second{.Name = "x"};
    Command parent{.Name = "p", .SubCommands = {&first, &second}};
    EXPECT_EQ(findSubCommand(parent, "x"), &first);
    EXPECT_EQ(findSubCommand(parent, "a"), &first);
    EXPECT_EQ(findSubCommand(parent, "X"), nullptr);
}

TEST(Flags, BoolIsOnOnlyForExactlyTrue) {
    const FlagMap flags = {{"a", "true"}, {"b", "TRUE"}, {"c", "1"}, {"d", "yes"}, {"e", ""}};
    EXPECT_TRUE(FlagBool(flags, "a"));
    for (const char* name : {"b", "c", "d", "e", "missing"})
        EXPECT_FALSE(FlagBool(flags, name)) << name;
    EXPECT_EQ(FlagValue(flags, "d"), "yes");
    EXPECT_EQ(FlagValue(flags, "missing"), "");
}

// The runner, with the tree registered and stdout captured.
class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.pair.PreRun = [this](const util::Context&, Command& command) -> util::Status {
            calls.push_back("prerun " + command.Name);
            if (prerun_fails) return util::Error("too old");
            return util::Ok();
        };
        tree.pair.Run = [this](const util::Context&, const std::vector<std::string>& args,
                               const FlagMap& flags) -> util::Status {
            std::string call = "run pair";
            for (const auto& arg : args) call += " " + arg;
            call += " source=" + FlagValue(flags, "source");
            calls.push_back(call);
            return util::Error("tailscale required");
        };
        tree.doctor.Run = [this](const util::Context&, const std::vector<std::string>&,
                                 const FlagMap& flags) -> util::Status {
            calls.push_back("run doctor verbose=" + FlagValue(flags, "verbose"));
            return util::Ok();
        };
        tree.update.Run = [this](const util::Context&, const std::vector<std::string>&,
                                 const FlagMap& flags) -> util::Status {
            calls.push_back("run update version=" + FlagValue(flags, "version"));
            return util::Ok();
        };
        SetRootCommand(&tree.root);
        SetVersion("vopsel 1.2.3 (commit: abc, built: now)");
    }
    void TearDown() override {
        SetRootCommand(nullptr);
        SetVersion("");
    }

    // Runs the arguments; gives stdout and the error text ("" for none).
    std::pair<std::string, std::string> run(const std::vector<std::string>& args) {
        ::testing::internal::CaptureStdout();
        const util::Status status = ExecuteWithArgs(context, args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        return {out, status ? "" : status.error().message()};
    }

    Tree tree;
    util::Context context;
    std::vector<std::string> calls;
    bool prerun_fails = false;
};

TEST_F(Runner, HelpAndVersionWinOverRunning) {
    const std::string root_help = HelpText(tree.root);
    const std::string pair_help = HelpText(tree.pair);
    const std::string version = "vopsel 1.2.3 (commit: abc, built: now)\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{}, root_help},
        {{"help"}, root_help},
        {{"--verbose", "doctor"}, root_help},
        {{"-h"}, root_help},
        {{"-h", "pair"}, pair_help},
        {{"pair", "--help"}, pair_help},
        {{"-v"}, version},
        {{"--version"}, version},
        {{"-v", "doctor"}, version},
        {{"update", "--version"}, version},
        {{"notify"}, HelpText(tree.notify)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run(c.args), std::make_pair(c.out, std::string()));
    }
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}

TEST_F(Runner, RunsPreRunThenRunAndReturnsTheirErrorsUnchanged) {
    EXPECT_EQ(run({"foo", "pair", "--source", "dode"}),
              std::make_pair(std::string(), std::string("tailscale required")));
    EXPECT_EQ(calls, (std::vector<std::string>{"prerun pair", "run pair foo source=dode"}));

    calls.clear();
    prerun_fails = true;
    EXPECT_EQ(run({"pair", "-h"}).second, "too old");  // -h after the word is dropped
    EXPECT_EQ(calls, std::vector<std::string>{"prerun pair"});

    calls.clear();
    EXPECT_EQ(run({"doctor", "-v"}).second, "");
    EXPECT_EQ(run({"update", "--version", "v0.1.0"}).second, "");
    EXPECT_EQ(run({"doctor", "--help=yes"}).second, "");
    EXPECT_EQ(run({"doctor", "--HELP"}).second, "");
    EXPECT_EQ(calls,
              (std::vector<std::string>{"run doctor verbose=true", "run update version=v0.1.0",
                                        "run doctor verbose=false", "run doctor verbose=false"}));
}

TEST_F(Runner, VersionFlagWithoutALinePrintsNothingSpecial) {
    SetVersion("");
    EXPECT_EQ(run({"-v"}).first, HelpText(tree.root));  // the root has no Run
    EXPECT_EQ(run({"doctor", "--version"}).second, "");
    EXPECT_EQ(calls, std::vector<std::string>{"run doctor verbose=false"});
}

TEST(Execute, RootNotSet) {
    SetRootCommand(nullptr);
    util::Context context;
    const char* argv[] = {"vopsel"};
    EXPECT_EQ(Execute(context, 1, argv).error().message(), "root command not set");
    EXPECT_EQ(ExecuteWithArgs(context, {}).error().message(), "root command not set");
}

TEST(WrapText, ShortTextStaysWholeLongTextIsReflowed) {
    EXPECT_EQ(wrapText("a\n  b", 70), std::vector<std::string>{"a\n  b"});
    EXPECT_EQ(wrapText("", 70), std::vector<std::string>{""});
    // Split at every kind of white space, no-break space and U+2028 included.
    EXPECT_EQ(wrapText("one\ttwo\u00a0three\u2028four  \n five", 10),
              (std::vector<std::string>{"one two", "three four", "five"}));
    EXPECT_EQ(wrapText("ab " + std::string(12, 'x') + " cd", 10),
              (std::vector<std::string>{"ab", std::string(12, 'x'), "cd"}));
    EXPECT_TRUE(wrapText(std::string(80, ' '), 70).empty());
    // Width counts bytes: "é" is two.
    EXPECT_EQ(wrapText("\u00e9\u00e9\u00e9 \u00e9\u00e9 x", 10),
              (std::vector<std::string>{"\u00e9\u00e9\u00e9", "\u00e9\u00e9 x"}));
    // Invalid UTF-8 stays inside its word.
    EXPECT_EQ(wrapText("a\xff\xc2 b c d e f", 6),
              (std::vector<std::string>{"a\xff\xc2 b", "c d e", "f"}));
}

TEST(RenderHelp, SectionsAppearOnlyWhenThereIsSomethingToShow) {
    Command hidden{.Name = "secret", .ShortHelp = "Hidden", .Hidden = true};
    Command bare{.Name = "bare"};
    Command visible{.Name = "\u00e9t\u00e9", .ShortHelp = "Accented"};
    Command longname{.Name = "a-very-long-command-name", .ShortHelp = "Long"};
    Command parent{.Name = "parent",
                   .ShortHelp = "Only short",
                   .Flags = {{"x", "", "Plain", ""}, {"a-very-long-flag-name", "q", "Long", ""}},
                   .SubCommands = {&longname, &hidden, &visible}};
    EXPECT_EQ(HelpText(parent),
              "Only short\n"
              "\n"
              "Commands:\n"
              "  a-very-long-command-name Long\n"
              "  \u00e9t\u00e9              Accented\n"
              "\n"
              "Flags:\n"
              "        --x            Plain\n"
              "    -q, --a-very-long-flag-name Long\n");
    EXPECT_EQ(HelpText(bare), "Usage: bare\n");
    Command only_hidden{.Name = "p", .LongHelp = "Text", .SubCommands = {&hidden}};
    EXPECT_EQ(HelpText(only_hidden), "Text\n");
    std::ostringstream out;
    RenderHelp(out, only_hidden);
    EXPECT_EQ(out.str(), "Text\n");
}

}  // namespace
}  // namespace cli
