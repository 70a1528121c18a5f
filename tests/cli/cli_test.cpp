/*
 * Tests the command-line layer: ParseArgs walking a small command tree, ParseFlag, FindSubCommand,
 * and the FlagBool and FlagValue readers, then ExecuteWithArgs deciding between help, version and
 * running a command. The Runner fixture registers its tree and a version line through the global
 * setters in SetUp and clears both in TearDown, so the other tests start from an unset root. Each
 * parse gets a fresh Tree, because the Tree's children are linked by raw pointers.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include "cli/detail.hpp"
#include "cli/render.hpp"

namespace cli {
namespace {

// A tree shaped like the tool's: the root's help and version letters, doctor's -v, and
// update's long flags, one of which shares its name with the root's version switch.
struct Tree {
    Command root{.name = "vopsel",
                 .short_help = "root",
                 .flags = {{"help", "h", "Show help information", ""},
                           {"version", "v", "Show version information", ""}}};
    Command pair{.name = "pair", .short_help = "Pair"};
    // Doctor's letter "v" means verbose, while the root's "v" means version; which one applies
    // depends on the command current when the letter is read.
    Command doctor{.name = "doctor",
                   .short_help = "Doctor",
                   .flags = {{"verbose", "v", "Show detailed diagnostic information", "false"}}};
    // Update's long "version" flag shares a name with the root's switch, so one map entry serves
    // both.
    Command update{.name = "update",
                   .short_help = "Update",
                   .flags = {{"check", "", "Only check", "false"},
                             {"version", "", "Version", ""},
                             {"source", "", "Source", "github"}}};
    Command notify{.name = "notify", .short_help = "Notify"};
    // Hidden and reached through an alias, covering both ways a child can be selected besides its
    // plain name.
    Command hook{.name = "hook", .aliases = {"h00k"}, .short_help = "Hook", .hidden = true};

    // The children point at this object's own members, so a copied Tree would still point into the
    // original; each test builds its own.
    Tree() {
        root.sub_commands = {&pair, &doctor, &update, &notify};
        notify.sub_commands = {&hook};
    }
};

// Joins the names along the selected path with single spaces, so root then update gives "vopsel
// update".
std::string PathOf(const ParsedArgs& parsed) {
    std::string names;
    for (const Command* command : parsed.path) names += (names.empty() ? "" : " ") + command->name;
    return names;
}

TEST(ParseArgs, WordsBecomeStepsFlagsValuesOrPositionals) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        FlagMap flags;
        std::vector<std::string> positional;
    };
    // The expected map holds every flag default along the path plus the values set; doctor adds
    // verbose, and update adds check and source, while its version reuses the root's empty
    // default.
    const FlagMap root_defaults = {{"help", ""}, {"version", ""}};
    const FlagMap doctor_defaults = {{"help", ""}, {"version", ""}, {"verbose", "false"}};
    // Copies the base and overwrites only the named entries.
    const auto with = [](FlagMap base, const FlagMap& changes) {
        for (const auto& [name, value] : changes) base[name] = value;
        return base;
    };
    const FlagMap update_defaults = with(root_defaults, {{"check", "false"}, {"source", "github"}});
    // Among these cases, a long flag followed by a word starting with "-", or placed last, becomes
    // "true"; an empty next word is taken as the value; "--" makes a flag with an empty name;
    // multi-letter "-abc", a lone "-" and "" are positionals; and once pair, which has no
    // children, is selected, "doctor" is a positional.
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
    // A fresh tree per case keeps one case's parse from affecting the next.
    for (const Case& c : cases) {
        Tree tree;
        const ParsedArgs parsed = ParseArgs(tree.root, c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(PathOf(parsed), c.path);
        EXPECT_EQ(parsed.flags, c.flags);
        EXPECT_EQ(parsed.positional, c.positional);
    }
}

// Position indexes the flag word and moves forward only past a consumed value: "x" is taken, "-c"
// is not, "--d=" gives an empty value without reading ahead, and a last flag gets "true".
TEST(ParseFlag, ConsumesTheNextWordOnlyWhenItIsAValue) {
    const std::vector<std::string> args = {"--a", "x", "--b", "-c", "--d=", "--e"};
    std::size_t position = 0;
    EXPECT_EQ(ParseFlag(args[0], args, position),
              std::make_pair(std::string("a"), std::string("x")));
    EXPECT_EQ(position, 1u);
    position = 2;
    EXPECT_EQ(ParseFlag(args[2], args, position),
              std::make_pair(std::string("b"), std::string("true")));
    EXPECT_EQ(position, 2u);
    position = 4;
    EXPECT_EQ(ParseFlag(args[4], args, position),
              std::make_pair(std::string("d"), std::string("")));
    EXPECT_EQ(position, 4u);
    position = 5;
    EXPECT_EQ(ParseFlag(args[5], args, position),
              std::make_pair(std::string("e"), std::string("true")));
}

// Children are tried in order, each by name then aliases, and matching is case-sensitive, so "x"
// hits first's alias before second's name.
TEST(FindSubCommand, TriesChildrenInOrderNameThenAliases) {
    Command first{.name = "a", .aliases = {"x"}};
    Command second{.name = "x"};
    Command parent{.name = "p", .sub_commands = {&first, &second}};
    EXPECT_EQ(FindSubCommand(parent, "x"), &first);
    EXPECT_EQ(FindSubCommand(parent, "a"), &first);
    EXPECT_EQ(FindSubCommand(parent, "X"), nullptr);
}

// Only the exact text "true" turns a flag on; other spellings, an empty value and a missing flag
// read as off, and a missing flag's value is "".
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
    // Pair's pre_run records its call and fails on demand, pair's run records its arguments and
    // source and always fails, and doctor and update record the flag each cares about.
    void SetUp() override {
        tree_.pair.pre_run = [this](const util::Context&, Command& command) -> util::Status {
            calls_.push_back("prerun " + command.name);
            if (prerun_fails_) return util::Error("too old");
            return util::Ok();
        };
        tree_.pair.run = [this](const util::Context&, const std::vector<std::string>& args,
                                const FlagMap& flags) -> util::Status {
            std::string call = "run pair";
            for (const auto& arg : args) call += " " + arg;
            call += " source=" + FlagValue(flags, "source");
            calls_.push_back(call);
            return util::Error("tailscale required");
        };
        tree_.doctor.run = [this](const util::Context&, const std::vector<std::string>&,
                                  const FlagMap& flags) -> util::Status {
            calls_.push_back("run doctor verbose=" + FlagValue(flags, "verbose"));
            return util::Ok();
        };
        tree_.update.run = [this](const util::Context&, const std::vector<std::string>&,
                                  const FlagMap& flags) -> util::Status {
            calls_.push_back("run update version=" + FlagValue(flags, "version"));
            return util::Ok();
        };
        SetRootCommand(&tree_.root);
        SetVersion("vopsel 1.2.3 (commit: abc, built: now)");
    }
    void TearDown() override {
        SetRootCommand(nullptr);
        SetVersion("");
    }

    // Runs the arguments; gives stdout and the error text ("" for none).
    std::pair<std::string, std::string> Run(const std::vector<std::string>& args) {
        ::testing::internal::CaptureStdout();
        const util::Status status = ExecuteWithArgs(context_, args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // An empty second element means success; otherwise it holds the error's message.
        return {out, status ? "" : status.error().Message()};
    }

    Tree tree_;
    util::Context context_;
    std::vector<std::string> calls_;
    bool prerun_fails_ = false;
};

// Per these cases, "--verbose" swallows "doctor" and leaves the root with no run, so its help
// prints; "-v doctor" reads "-v" against the root, so the version prints; update's bare
// "--version" becomes "true" and also prints it; notify, with children but no run, prints its own
// help.
TEST_F(Runner, HelpAndVersionWinOverRunning) {
    const std::string root_help = HelpText(tree_.root);
    const std::string pair_help = HelpText(tree_.pair);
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
        {{"notify"}, HelpText(tree_.notify)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(Run(c.args), std::make_pair(c.out, std::string()));
    }
    // Help and version output must come without calling any pre_run or run.
    EXPECT_TRUE(calls_.empty()) << ::testing::PrintToString(calls_);
}

// Positionals before the command word reach its run; the error from pre_run or run comes back
// unchanged, and a failing pre_run keeps run from being called.
TEST_F(Runner, RunsPreRunThenRunAndReturnsTheirErrorsUnchanged) {
    EXPECT_EQ(Run({"foo", "pair", "--source", "dode"}),
              std::make_pair(std::string(), std::string("tailscale required")));
    EXPECT_EQ(calls_, (std::vector<std::string>{"prerun pair", "run pair foo source=dode"}));

    calls_.clear();
    prerun_fails_ = true;
    EXPECT_EQ(Run({"pair", "-h"}).second, "too old");  // -h after the word is dropped
    EXPECT_EQ(calls_, std::vector<std::string>{"prerun pair"});

    calls_.clear();
    EXPECT_EQ(Run({"doctor", "-v"}).second, "");
    EXPECT_EQ(Run({"update", "--version", "v0.1.0"}).second, "");
    // "--help=yes" is not "true" and "--HELP" is another name, so neither shows help and doctor
    // runs.
    EXPECT_EQ(Run({"doctor", "--help=yes"}).second, "");
    EXPECT_EQ(Run({"doctor", "--HELP"}).second, "");
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"run doctor verbose=true", "run update version=v0.1.0",
                                        "run doctor verbose=false", "run doctor verbose=false"}));
}

// With an empty version line the switch is not answered: the root falls back to its help and
// doctor runs normally.
TEST_F(Runner, VersionFlagWithoutALinePrintsNothingSpecial) {
    SetVersion("");
    EXPECT_EQ(Run({"-v"}).first, HelpText(tree_.root));  // the root has no Run
    EXPECT_EQ(Run({"doctor", "--version"}).second, "");
    EXPECT_EQ(calls_, std::vector<std::string>{"run doctor verbose=false"});
}

// Both entry points report the missing root rather than parsing.
TEST(Execute, RootNotSet) {
    SetRootCommand(nullptr);
    util::Context context;
    const char* argv[] = {"vopsel"};
    EXPECT_EQ(Execute(context, 1, argv).error().Message(), "root command not set");
    EXPECT_EQ(ExecuteWithArgs(context, {}).error().Message(), "root command not set");
}

}  // namespace
}  // namespace cli
