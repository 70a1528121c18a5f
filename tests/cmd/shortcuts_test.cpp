#include "cmd/shortcuts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "support/sandbox.hpp"
#include "termcolor/termcolor.hpp"

namespace {

std::string Separator() {
    std::string line = "  ";
    for (int i = 0; i < 62; ++i) line += "\u2500";
    return line;
}

std::string RunShortcuts() {
    ::testing::internal::CaptureStdout();
    const auto status = cmd::RunShortcuts(util::Context(), {}, {});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.Ok());
    return out;
}

TEST(ShortcutsCommand, PrintsThePromptBetweenSeparators) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    termcolor::SetNoColor(true);
    const std::string expected =
        "\n  Auto-configure your shortcut panel\n\n"
        "  Paste the prompt below into your AI agent CLI\n"
        "  (Claude Code, Gemini CLI, Codex, Opencode, etc.)\n"
        "  Config file: " +
        sandbox.Home().string() + "/.vopsel/shortcuts.json\n\n" + Separator() + "\n\n" +
        std::string(cmd::ShortcutsPrompt()) + "\n\n" + Separator() + "\n\n";
    EXPECT_EQ(RunShortcuts(), expected);
    EXPECT_EQ(sandbox.ReadFile(".vopsel/shortcuts.json"),
              sandbox.ReadFile(std::string(VOPSEL_TEST_DATA) + "/shortcuts/default.json"));

    termcolor::SetNoColor(false);
    EXPECT_THAT(RunShortcuts(),
                ::testing::StartsWith("\n\x1b[32m  Auto-configure your shortcut panel\x1b[0m\n\n"));
}

TEST(ShortcutsCommand, PromptKeepsItsPartsInOrder) {
    const std::string prompt(cmd::ShortcutsPrompt());
    std::size_t at = 0;
    for (const char* part : {
             "You are configuring the Vopsel shortcut panel. Vopsel is a mobile terminal app "
             "that connects to this PC via SSH. The shortcut panel appears when the user "
             "double-taps the terminal screen on their phone.",
             "Your task: scan this tool's commands and shortcuts, then write a config file at "
             "~/.vopsel/shortcuts.json.",
             "Step 1: Identify which tool you are",
             "| Opencode | opencode | .opencode/skills/ | (none) |",
             "Step 2: Scan for commands",
             "Step 3: Scan for shortcuts",
             "- Line nav: Ctrl+A, Ctrl+E, Ctrl+Left, Ctrl+Right",
             "Step 4: Present for confirmation",
             "  Confirm? (y/n/edit)",
             "Step 5: Write the config",
             "      \"keywords\": [\"keyword1\", \"keyword2\"],",
             "IMPORTANT: Write the actual file. Do not just show the JSON.",
         }) {
        const auto found = prompt.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
    EXPECT_TRUE(prompt.ends_with("Do not just show the JSON."));
}

TEST(ShortcutsCommand, FailsWhenTheDirectoryCannotBeMade) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    sandbox.WriteFile(".vopsel", "a file");
    const auto status = cmd::RunShortcuts(util::Context(), {}, {});
    ASSERT_FALSE(status.Ok());
    EXPECT_EQ(status.error().Message(), "failed to init shortcuts file: config path " +
                                            sandbox.Home().string() +
                                            "/.vopsel is not a directory");
}

}  // namespace
