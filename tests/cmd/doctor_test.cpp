/*
 * Tests ReadAnswer, which turns one console line into a normalised answer, and PromptAndFix, which
 * asks whether to repair a warning and runs the registered check's Fix. ScriptedConsole supplies
 * scripted lines or an interrupt, and ScriptedCheck counts repairs, fails with a given message,
 * and can cancel the context mid-repair.
 */
#include "cmd/doctor.hpp"

#include <gtest/gtest.h>

#include "cmd/scripted_console.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

// Answers are trimmed of Unicode white space at both ends and lowercased, while inner white space
// stays; end of input and a read error both give "", and only an interrupt gives no answer.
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
    // Counts each call and, when asked, cancels the context to mimic a signal arriving during the
    // repair.
    util::Status Fix() override {
        ++fixes;
        if (interrupts != nullptr) interrupts->Cancel();
        return error_ ? util::Status(util::Error(*error_)) : util::Ok();
    }
    std::string Name() const override { return "mosh"; }
    doctor::CheckResult Run() override { return {.name = "mosh"}; }
    int fixes = 0;
    // A signal that comes while the repair runs.
    const util::Context* interrupts = nullptr;

  private:
    std::optional<std::string> error_;
};

// Per these cases, an empty line or end of input means yes, and only y and yes forms count as yes;
// "yep" and "no" skip; result.fixed is set only when Fix ran and succeeded.
TEST(Prompt, FixesOnYesAndReportsTheOutcome) {
    termcolor::SetNoColor(true);
    const auto line = [](std::string text) {
        return util::Result<std::optional<std::string>>(std::optional<std::string>(text));
    };
    const util::Result<std::optional<std::string>> end{std::optional<std::string>()};
    const struct {
        util::Result<std::optional<std::string>> line;
        std::optional<std::string> fix_error;
        std::string out;
        int fixes;
        bool interrupted_fix = false;
    } cases[] = {
        {line(""), std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {end, std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {line(" Y"), "auto-install failed: no supported package manager found",
         "  Fix now? [Y/n]   Fixing mosh...\n  Fix failed: auto-install failed: no supported "
         "package manager found\n",
         1},
        {line("yep"), std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
        {line("no"), std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
        // A signal declines with a line break; one during the repair leaves it unreported.
        {kInterrupt, std::nullopt, "  Fix now? [Y/n] \n", 0},
        {line("y"), "signal: killed", "  Fix now? [Y/n]   Fixing mosh...\n", 1, true},
    };
    for (const auto& c : cases) {
        // A fresh runner per case, with the fake check registered under the same name as the
        // result being fixed.
        doctor::Doctor runner(config::DefaultConfig(), {});
        auto check = std::make_unique<ScriptedCheck>(c.fix_error);
        ScriptedCheck* fake = check.get();
        runner.AddCheck(std::move(check));
        ScriptedConsole console;
        console.answers.push_back(c.line);
        std::string out;
        const doctor::Writer writer = [&](std::string_view text) { out += text; };
        doctor::CheckResult result{.name = "mosh", .status = doctor::CheckStatus::kWarning};
        const util::Context context;
        if (c.interrupted_fix) fake->interrupts = &context;
        PromptAndFix(context, runner, result, console, writer);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(fake->fixes, c.fixes);
        EXPECT_EQ(result.fixed, c.fixes == 1 && !c.fix_error);
    }
}

}  // namespace
}  // namespace cmd
