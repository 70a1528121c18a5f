// The status page of `vopsel notify`.
#include "cmd/notify/status.hpp"

#include "agents/hook_test_util.hpp"

namespace {

// Builds a command with only its name, short help and hidden flag set.
cli::Command Command(std::string name, std::string short_text, bool hidden = false) {
    cli::Command c;
    c.name = std::move(name);
    c.short_help = std::move(short_text);
    c.hidden = hidden;
    return c;
}

class NotifyStatusTest : public hooktest::HomeTest {
  protected:
    // The base SetUp runs first, then the notify command gets its subcommands.
    void SetUp() override {
        HomeTest::SetUp();
        // The subcommands are listed out of order and include a hidden one. The expected page
        // lists only hook and test, in that order.
        notify_.sub_commands = {&test_, &secret_, &hook_};
    }
    cli::Command hook_ = Command("hook", "Handle AI tool hook events");
    cli::Command test_ = Command("test", "Test notifications");
    // Hidden, so it must not appear under Commands.
    cli::Command secret_ = Command("aaa", "hidden", true);
    cli::Command notify_ = Command("notify", "");
};

// The rule line that frames the prompt above and below.
const std::string kRule = "  ─────────────────────────────────────────────────────────\n";

// The prompt for other agents: 29 lines, each indented by two blanks.
const std::string kPrompt = R"(  You are configuring push notifications for Vopsel.
  Vopsel is a mobile terminal app — when you finish a task
  or need attention, it pushes a notification to the user's phone.

  Add a notification hook to your own config file:
    vopsel notify hook --tool=<your-name> --event=<event>

  Events:
    stop          — task/session ended
    notification  — needs user attention

  Reference (Claude Code ~/.claude/settings.json):
    {
      "hooks": {
        "Stop": [{"hooks": [{"type": "command",
          "command": "vopsel notify hook --tool=claude --event=stop"}]}],
        "Notification": [{"matcher": "*", "hooks": [{"type": "command",
          "command": "vopsel notify hook --tool=claude --event=notification"}]}]
      }
    }

  Reference (Codex ~/.codex/config.toml):
    notify = ["vopsel notify hook --tool=codex --event=stop"]

  Steps: identify which AI tool you are → find your config file →
  if it already contains "vopsel notify hook", skip; otherwise add the hook
  in your tool's native format → verify the file is valid.

  IMPORTANT: Write the actual config file.
)";

// The tail both pages share: a header, the prompt between two rules, and a blank line.
const std::string kManualConfig = R"(Auto-Configure for Any AI Tool:

  Claude Code, Codex, Gemini — managed by 'vopsel doctor'.
  For other tools, paste this prompt into your AI agent:

)" + kRule + kPrompt + kRule + "\n";

TEST_F(NotifyStatusTest, ShowsHooksOfPresentAgents) {
    // Both agents' directories exist, so both appear under Hook Status.
    Mkdir(".claude");
    Mkdir(".codex");
    // Only claude's hook is installed, giving one ✓ and one ✗.
    ASSERT_TRUE(Manager("/Applications/My Tools/vopsel").InstallClaudeHook(home_));
    // The install path contains a blank, so the hook command line quotes it.
    EXPECT_EQ(cmd::notifycmd::NotifyStatusPage(
                  Manager("/Applications/My Tools/vopsel"),
                  cmd::notifycmd::LoginStatusText(true, "me@example.com"), notify_),
              "Manage vopsel notification features.\n"
              "\n"
              "  Logged in as me@example.com\n"
              "\n"
              "Notifications push to Android devices via Tailscale.\n"
              "AI tool hooks are managed automatically by 'vopsel doctor'.\n"
              "\n"
              "Hook Status:\n"
              "  ✓ claude\n"
              "  ✗ codex\n"
              "\n"
              "Usage:\n"
              "  vopsel notify [command]\n"
              "\n"
              "Commands:\n"
              "  hook         Handle AI tool hook events\n"
              "  test         Test notifications\n"
              "\n" +
                  kManualConfig +
                  "  Hook command: '/Applications/My Tools/vopsel' notify hook "
                  "--tool=<name> --event=<event>\n");
}

// With no agent directories the Hook Status section is left out entirely.
TEST_F(NotifyStatusTest, LeavesOutTheHookSectionWithoutAgents) {
    // When not signed in, the email passed in is not shown.
    EXPECT_EQ(cmd::notifycmd::NotifyStatusPage(Manager("/usr/local/bin/vopsel"),
                                               cmd::notifycmd::LoginStatusText(false, "ignored"),
                                               notify_),
              "Manage vopsel notification features.\n"
              "\n"
              "  Not logged in — run 'vopsel login' to unlock notifications\n"
              "\n"
              "Notifications push to Android devices via Tailscale.\n"
              "AI tool hooks are managed automatically by 'vopsel doctor'.\n"
              "\n"
              "Usage:\n"
              "  vopsel notify [command]\n"
              "\n"
              "Commands:\n"
              "  hook         Handle AI tool hook events\n"
              "  test         Test notifications\n"
              "\n" +
                  kManualConfig +
                  "  Hook command: /usr/local/bin/vopsel notify hook --tool=<name> "
                  "--event=<event>\n");
    // Signed in with an empty email still gives the "Logged in as " text, with nothing after it.
    EXPECT_EQ(cmd::notifycmd::LoginStatusText(true, ""), "Logged in as ");
}

TEST(NotifyPrompt, StandsWholeBetweenTheRules) {
    // A HookManager whose home path does not exist and whose lookup always returns nothing.
    std::string text = cmd::notifycmd::ManualConfigText(agents::HookManager(
        "v", [] { return std::string("/nonexistent"); },
        [](std::string_view) { return std::nullopt; }));
    // The prompt is cut from between the first and second rule, so the comparison covers it in
    // full, blank lines and indentation included.
    auto first = text.find(kRule) + kRule.size();
    auto last = text.find(kRule, first);
    std::string prompt = text.substr(first, last - first);
    EXPECT_EQ(prompt, kPrompt);
}

}  // namespace
