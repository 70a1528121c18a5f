#include "cmd/doctor.hpp"

#include <gtest/gtest.h>

#include "cmd/scripted_console.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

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
        EXPECT_EQ(PromptAndFix(context, runner, result, console, writer), c.ask_again);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(fake->fixes, c.fixes);
        EXPECT_EQ(result.fixed, c.fixes == 1 && !c.fix_error);
    }
}

}  // namespace
}  // namespace cmd
