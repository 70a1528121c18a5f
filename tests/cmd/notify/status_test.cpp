// The status page of `vopsel notify`.
#include "cmd/notify/status.hpp"

#include "notify/hook_test_util.hpp"

namespace {

cli::Command command(std::string name, std::string short_text, bool hidden = false) {
    cli::Command c;
    c.Name = std::move(name);
    c.Short = std::move(short_text);
    c.Hidden = hidden;
    return c;
}

class NotifyStatusTest : public hooktest::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        notify_.SubCommands = {&test_, &secret_, &hook_};
    }
    cli::Command hook_ = command("hook", "Handle AI tool hook events");
    cli::Command test_ = command("test", "Test notifications");
    cli::Command secret_ = command("aaa", "hidden", true);
    cli::Command notify_ = command("notify", "");
};

const std::string kRule = "  ─────────────────────────────────────────────────────────\n";

const std::string kManualConfig =
    "Auto-Configure for Any AI Tool:\n"
    "\n"
    "  Claude Code, Codex, Gemini — managed by 'vopsel doctor'.\n"
    "  For other tools, paste this prompt into your AI agent:\n"
    "\n" +
    kRule +
    "  You are configuring push notifications for Vopsel.\n"
    "  Vopsel is a mobile terminal app — when you finish a task\n"
    "  or need attention, it pushes a notification to the user's phone.\n"
    "\n"
    "  Add a notification hook to your own config file:\n"
    "    vopsel notify hook --tool=<your-name> --event=<event>\n"
    "\n"
    "  Events:\n"
    "    stop          — task/session ended\n"
    "    notification  — needs user attention\n"
    "\n"
    "  Reference (Claude Code ~/.claude/settings.json):\n"
    "    {\n"
    "      \"hooks\": {\n"
    "        \"Stop\": [{\"hooks\": [{\"type\": \"command\",\n"
    "          \"command\": \"vopsel notify hook --tool=claude --event=stop\"}]}],\n"
    "        \"Notification\": [{\"matcher\": \"*\", \"hooks\": [{\"type\": \"command\",\n"
    "          \"command\": \"vopsel notify hook --tool=claude --event=notification\"}]}]\n"
    "      }\n"
    "    }\n"
    "\n"
    "  Reference (Codex ~/.codex/config.toml):\n"
    "    notify = [\"vopsel notify hook --tool=codex --event=stop\"]\n"
    "\n"
    "  Steps: identify which AI tool you are → find your config file →\n"
    "  if it already contains \"vopsel notify hook\", skip; otherwise add the hook\n"
    "  in your tool's native format → verify the file is valid.\n"
    "\n"
    "  IMPORTANT: Write the actual config file.\n" +
    kRule + "\n";

TEST_F(NotifyStatusTest, ShowsHooksOfPresentAgents) {
    mkdir(".claude");
    mkdir(".codex");
    ASSERT_TRUE(manager("/Applications/My Tools/vopsel").installClaudeHook(home_));
    EXPECT_EQ(cmd::notifycmd::notifyStatusPage(
                  manager("/Applications/My Tools/vopsel"),
                  cmd::notifycmd::loginStatusText(true, "me@example.com"), notify_),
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

TEST_F(NotifyStatusTest, LeavesOutTheHookSectionWithoutAgents) {
    EXPECT_EQ(cmd::notifycmd::notifyStatusPage(manager("/usr/local/bin/vopsel"),
                                               cmd::notifycmd::loginStatusText(false, "ignored"),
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
    EXPECT_EQ(cmd::notifycmd::loginStatusText(true, ""), "Logged in as ");
}

TEST(NotifyPrompt, HasTwentyNineLinesBetweenTheRules) {
    std::string text = cmd::notifycmd::manualConfigText(notify::HookManager(
        "v", [] { return std::string("/nonexistent"); },
        [](std::string_view) { return std::nullopt; }));
    auto first = text.find(kRule) + kRule.size();
    auto last = text.find(kRule, first);
    std::string prompt = text.substr(first, last - first);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 29);
}

}  // namespace
