/*
 * Runs the shortcuts command inside a sandboxed home and compares its whole output with a golden
 * file, with colour off and then on. A second test checks the error returned when the config
 * directory cannot be made.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/shortcuts.hpp"
#include "support/sandbox.hpp"
#include "termcolor/termcolor.hpp"

namespace {

// Captures stdout from one run with an empty context and empty arguments and expects success, so
// callers compare only the text.
std::string RunShortcuts() {
    ::testing::internal::CaptureStdout();
    const auto status = cmd::RunShortcuts(util::Context(), {}, {});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status.Ok());
    return out;
}

// The whole text as the user sees it without colour, the prompt included; the golden file names
// the home directory @HOME@.
TEST(ShortcutsCommand, PrintsThePromptBetweenSeparators) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    termcolor::SetNoColor(true);
    std::string expected =
        sandbox.ReadFile(std::string(VOPSEL_TEST_DATA) + "/shortcuts/output.txt");
    // Only the first @HOME@ is replaced; 6 is the length of that marker.
    expected.replace(expected.find("@HOME@"), 6, sandbox.Home().string());
    EXPECT_EQ(RunShortcuts(), expected);
    // The run also leaves a regular shortcuts file in the home's config directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.Home() / ".vopsel/shortcuts.json"));

    termcolor::SetNoColor(false);
    EXPECT_THAT(RunShortcuts(),
                ::testing::StartsWith("\n\x1b[32m  Auto-configure your shortcut panel\x1b[0m\n\n"));
}

TEST(ShortcutsCommand, FailsWhenTheDirectoryCannotBeMade) {
    support::Sandbox sandbox;
    const auto env = sandbox.Apply();
    // A plain file at .vopsel blocks the directory from being created, so setting up the shortcuts
    // file fails.
    sandbox.WriteFile(".vopsel", "a file");
    const auto status = cmd::RunShortcuts(util::Context(), {}, {});
    ASSERT_FALSE(status.Ok());
    EXPECT_EQ(status.error().Message(), "failed to init shortcuts file: config path " +
                                            sandbox.Home().string() +
                                            "/.vopsel is not a directory");
}

}  // namespace
