#include "cmd/doctor.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

// What the scripted console does for an interrupt at the prompt: the signal cancels the
// command's context and the read fails.
const util::Error kInterrupt("read /dev/stdin: context canceled");

// A console that answers from a script: a line, the end of the input, a read error, or an
// interrupt.
class ScriptedConsole : public platform::Console {
  public:
    std::deque<util::Result<std::optional<std::string>>> answers;
    bool terminal = true;
    int reads = 0;

    util::Result<std::optional<std::string>> ReadLine(const util::Context& context) override {
        ++reads;
        if (answers.empty()) return std::optional<std::string>();
        auto answer = answers.front();
        answers.pop_front();
        if (!answer && answer.error().Message() == kInterrupt.Message()) context.Cancel();
        return answer;
    }
    bool IsTerminal() override { return terminal; }
};

TEST(Prompt, Answers) {
    const struct {
        util::Result<std::optional<std::string>> line;
        std::string answer;
    } cases[] = {
        {std::optional<std::string>("  YeS \r"), "yes"},
        {std::optional<std::string>("N"), "n"},
        // White space as Unicode has it: no-break space, ideographic space, line separator.
        {std::optional<std::string>("y\u00A0"), "y"},
        {std::optional<std::string>("\u3000Yes\u2028"), "yes"},
        {std::optional<std::string>("y\u00A0es"), "y\u00A0es"},
        {std::optional<std::string>(), ""},
        {util::Error("read /dev/stdin: input/output error"), ""},
    };
    for (const auto& c : cases) {
        ScriptedConsole console;
        console.answers.push_back(c.line);
        EXPECT_EQ(ReadAnswer(util::Context(), console), c.answer);
    }
    ScriptedConsole console;
    console.answers.push_back(kInterrupt);
    EXPECT_EQ(ReadAnswer(util::Context(), console), std::nullopt);
}

class ScriptedCheck : public doctor::Check {
  public:
    explicit ScriptedCheck(std::optional<std::string> error) : error_(std::move(error)) {}
    util::Status Fix() override {
        ++fixes;
        return error_ ? util::Status(util::Error(*error_)) : util::Ok();
    }
    std::string Name() const override { return "mosh"; }
    doctor::CheckResult Run() override { return {.name = "mosh"}; }
    int fixes = 0;

  private:
    std::optional<std::string> error_;
};

TEST(Prompt, FixesOnYesAndReportsTheOutcome) {
    termcolor::SetNoColorForTest(true);
    const auto line = [](std::string text) {
        return util::Result<std::optional<std::string>>(std::optional<std::string>(text));
    };
    const util::Result<std::optional<std::string>> end{std::optional<std::string>()};
    const struct {
        util::Result<std::optional<std::string>> line;
        std::optional<std::string> fix_error;
        std::string out;
        int fixes;
        bool ask_again = true;
    } cases[] = {
        {line(""), std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {end, std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {line(" Y"), "auto-install failed: no supported package manager found",
         "  Fix now? [Y/n]   Fixing mosh...\n  Fix failed: auto-install failed: no supported "
         "package manager found\n",
         1},
        {line("yep"), std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
        {line("no"), std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
        {kInterrupt, std::nullopt, "  Fix now? [Y/n] \n  Skipped.\n", 0, false},
    };
    for (const auto& c : cases) {
        doctor::Doctor runner(config::DefaultConfig(), {});
        auto check = std::make_unique<ScriptedCheck>(c.fix_error);
        ScriptedCheck* fake = check.get();
        runner.AddCheck(std::move(check));
        ScriptedConsole console;
        console.answers.push_back(c.line);
        std::string out;
        const doctor::Writer writer = [&](std::string_view text) { out += text; };
        doctor::CheckResult result{.name = "mosh", .status = doctor::kStatusWarning};
        const util::Context context;
        EXPECT_EQ(
            PromptAndFix(context, runner, doctor::NewPrinter(writer), result, console, writer),
            c.ask_again);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(fake->fixes, c.fixes);
        EXPECT_EQ(result.fixed, c.fixes == 1 && !c.fix_error);
    }
}

TEST(UninstallPrompt, AReadErrorOrAnInterruptCancels) {
    const struct {
        util::Error error;
        std::string after_question;
    } cases[] = {
        {util::Error("read /dev/stdin: input/output error"), "Cancelled\n"},
        {kInterrupt, "\nCancelled\n"},
    };
    for (const auto& c : cases) {
        ScriptedConsole console;
        console.answers.push_back(c.error);
        std::string out;
        bool deleted = false;
        const util::Status status =
            UninstallWith(util::Context(), console,
                          {.delete_config_dir =
                               [&] {
                                   deleted = true;
                                   return util::Ok();
                               },
                           .out = [&](std::string_view text) { out += text; }});
        EXPECT_TRUE(status);
        EXPECT_FALSE(deleted);
        EXPECT_EQ(out, "Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: " +
                           c.after_question);
    }
}

// The rm line is pasted into a shell: a path with a blank or a quote in it comes quoted.
TEST(UninstallNote, QuotesThePathForTheShell) {
    const struct {
        std::string path;
        std::string word;
    } cases[] = {
        {"/usr/local/bin/vopsel", "/usr/local/bin/vopsel"},
        {"/home/a/my bin/vopsel", "'/home/a/my bin/vopsel'"},
        {"/home/a/it's/vopsel", "'/home/a/it'\\''s/vopsel'"},
        {"/home/a/$(x)/vopsel", "'/home/a/$(x)/vopsel'"},
    };
    for (const auto& c : cases) {
        ScriptedConsole console;
        console.answers.push_back(std::optional<std::string>("y"));
        std::string out;
        const util::Status status = UninstallWith(
            util::Context(), console,
            {.hook_manager =
                 [] {
                     return agents::HookManager(
                         "/usr/local/bin/vopsel",
                         [] { return util::Result<std::string>("/nonexistent/home"); },
                         [](std::string_view) { return std::optional<std::string>(); });
                 },
             .delete_config_dir = [] { return util::Ok(); },
             .executable_path = [&] { return c.path; },
             .out = [&](std::string_view text) { out += text; },
             .err = [](std::string_view) {}});
        EXPECT_TRUE(status);
        EXPECT_EQ(out,
                  "Are you sure you want to uninstall vopsel? This cannot be undone. [y/N]: "
                  "Removing notification hooks...\nDeleting config files...\n✓ vopsel "
                  "uninstalled\n\nNote: You need to manually delete the binary:\n  rm " +
                      c.word + "\n");
    }
}

}  // namespace
}  // namespace cmd
