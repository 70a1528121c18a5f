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
        {std::optional<std::string>(), ""},
        {util::Error("read /dev/stdin: input/output error"), ""},
    };
    for (const auto& c : cases) {
        ScriptedConsole console;
        console.answers.push_back(c.line);
        EXPECT_EQ(ReadAnswer(console), c.answer);
    }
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
    const struct {
        std::optional<std::string> line;
        std::optional<std::string> fix_error;
        std::string out;
        int fixes;
    } cases[] = {
        {"", std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {std::nullopt, std::nullopt, "  Fix now? [Y/n]   Fixing mosh...\n  Fixed\n", 1},
        {" Y", "auto-install failed: no supported package manager found",
         "  Fix now? [Y/n]   Fixing mosh...\n  Fix failed: auto-install failed: no supported "
         "package manager found\n",
         1},
        {"yep", std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
        {"no", std::nullopt, "  Fix now? [Y/n]   Skipped.\n", 0},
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
        PromptAndFix(runner, doctor::NewPrinter(writer), result, console, writer);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(fake->fixes, c.fixes);
        EXPECT_EQ(result.fixed, c.fixes == 1 && !c.fix_error);
    }
}

}  // namespace
}  // namespace cmd
