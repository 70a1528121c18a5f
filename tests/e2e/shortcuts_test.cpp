// `vopsel shortcuts` run by a user: the built binary with a temporary HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/account_test_util.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

using e2etest::AccountTest;
using e2etest::ModeOf;

// The first run creates ~/.vopsel/shortcuts.json and prints its path in the header; the second
// run, after the file is edited, checks that an existing file is left as it is rather than
// rewritten with the default.
TEST_F(AccountTest, ShortcutsWritesTheDefaultFileOnce) {
    auto result = support::RunBinary(sandbox_, {.args = {"shortcuts"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, ::testing::StartsWith(
                                "\n  Auto-configure your shortcut panel\n\n"
                                "  Paste the prompt below into your AI agent CLI\n"
                                "  (Claude Code, Gemini CLI, Codex, Opencode, etc.)\n"
                                "  Config file: " +
                                (sandbox_.Home() / ".vopsel").string() + "/shortcuts.json\n"));
    const auto file = sandbox_.Home() / ".vopsel/shortcuts.json";
    // 0644 lets others read the file, while 0700 keeps the directory that holds it private to the
    // user.
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_EQ(ModeOf(sandbox_.Home() / ".vopsel"), 0700u);

    // Content that no default could produce, so any rewrite by the second run shows up in the
    // final comparison.
    sandbox_.WriteFile(file, "edited");
    result = support::RunBinary(sandbox_, {.args = {"shortcuts"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(sandbox_.ReadFile(file), "edited");
}

}  // namespace
