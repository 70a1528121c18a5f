// `vopsel notify` run by a user: the status page names the built binary and the hooks found
// in the sandbox's home.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/account.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(NotifyStatus, ShowsTheHooksOfThisHome) {
    support::Sandbox sandbox;
    const std::string binary = std::filesystem::canonical(VOPSEL_BINARY).string();
    sandbox.writeFile(".claude/settings.json",
                      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": ")" +
                          binary + R"( notify hook --tool=claude --event=stop"}]}]}})");
    std::filesystem::create_directories(sandbox.home() / ".codex");

    // A word that is no subcommand is ignored.
    auto result = support::RunBinary(sandbox, {.args = {"notify", "extra"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n\nHook Status:\n  ✓ claude\n  ✗ codex\n\nUsage:\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("  Hook command: " + binary +
                                     " notify hook --tool=<name> --event=<event>\n"))
        << result.out;
}

TEST(NotifyStatus, NamesTheSignedInAccount) {
    support::Sandbox sandbox;
    auto signed_out = support::RunBinary(sandbox, {.args = {"notify"}});
    EXPECT_TRUE(signed_out.out.starts_with(
        "Manage vopsel notification features.\n\n"
        "  Not logged in \u2014 run 'vopsel login' to unlock notifications\n\n"))
        << signed_out.out;

    // Control characters of a stored address never reach the terminal.
    support::WriteSignedInConfig(sandbox, support::ValidToken(), "me\u001b[31m@example.com");
    auto signed_in = support::RunBinary(sandbox, {.args = {"notify"}});
    EXPECT_TRUE(signed_in.out.starts_with(
        "Manage vopsel notification features.\n\n  Logged in as me[31m@example.com\n\n"))
        << signed_in.out;
}

}  // namespace
