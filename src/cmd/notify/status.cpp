/*
 * Renders the page that `vopsel notify` shows on its own. NotifyStatusPage puts it together from a
 * sign-in line, the hook manager's per-tool status, the notify record's visible subcommands and
 * the prompt block from ManualConfigText. LoginStatus reads the sign-in from the stored
 * configuration, and PrintNotifyHelp combines the pieces for this computer. Each piece is built as
 * a string, so the page can be produced without printing it.
 */
#include "cmd/notify/status.hpp"

#include <fmt/format.h>

#include "cli/render.hpp"
#include "cmd/notify/notify.hpp"
#include "config/config.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace cmd::notifycmd {

namespace {

// Indented by two blanks like every line of the prompt; pasted as it is into an agent.
constexpr std::string_view kAgentPrompt =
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
    "  IMPORTANT: Write the actual config file.";

// Two blanks of indent and then 57 box-drawing dashes. The rule frames the prompt above and below.
std::string Rule() {
    std::string line = "  ";
    for (int i = 0; i < 57; ++i) line += "─";
    return line;
}

}  // namespace

std::string LoginStatusText(bool logged_in, std::string_view email) {
    // The email is not used in this case, so callers may pass an empty one.
    if (!logged_in) return "Not logged in — run 'vopsel login' to unlock notifications";
    return fmt::format("Logged in as {}", email);
}

std::string ManualConfigText(const agents::HookManager& manager) {
    std::string out =
        "Auto-Configure for Any AI Tool:\n"
        "\n"
        "  Claude Code, Codex, Gemini — managed by 'vopsel doctor'.\n"
        "  For other tools, paste this prompt into your AI agent:\n"
        "\n";
    out += Rule() + "\n";
    // kAgentPrompt has no final newline. The "\n" that follows ends its last line before the
    // closing rule.
    out += kAgentPrompt;
    out += "\n" + Rule() + "\n\n";
    // The path as the installed hooks write it, so the line can be pasted into a shell.
    out += fmt::format("  Hook command: {} notify hook --tool=<name> --event=<event>\n",
                       manager.QuotedBinaryPath());
    return out;
}

std::string NotifyStatusPage(const agents::HookManager& manager, std::string_view login_status,
                             const cli::Command& notify_record) {
    std::string out = fmt::format(
        "Manage vopsel notification features.\n"
        "\n"
        "  {}\n"
        "\n"
        "Notifications push to Android devices via Tailscale.\n"
        "AI tool hooks are managed automatically by 'vopsel doctor'.\n"
        "\n",
        login_status);

    // When GetStatus returns nothing, the whole Hook Status section, heading included, is left
    // out.
    if (auto statuses = manager.GetStatus(); !statuses.empty()) {
        out += "Hook Status:\n";
        for (const agents::HookStatus& status : statuses) {
            // Each tool gets a mark: ✓ when installed and ✗ when not, for example "  ✓ claude".
            out += fmt::format("  {} {}\n", status.installed ? "✓" : "✗", status.tool);
        }
        out += "\n";
    }

    out += "Usage:\n  vopsel notify [command]\n\nCommands:\n";
    for (const cli::Command* sub : cli::VisibleSubCommands(notify_record)) {
        // Names are left-aligned in 12 columns. For example, "hook" is padded with 8 blanks, then
        // a separating blank and the short help follow.
        out += fmt::format("  {:<12} {}\n", sub->name, sub->short_help);
    }
    out += "\n";
    out += ManualConfigText(manager);
    return out;
}

std::string LoginStatus() {
    // A configuration that cannot be loaded reads as signed out: the page is informational.
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return LoginStatusText(false, "");
    // The email goes through PrintableText before it reaches the page, as it does in login and
    // logout.
    return LoginStatusText(loaded->IsLoggedIn(), util::PrintableText(loaded->auth.email));
}

void PrintNotifyHelp() {
    auto manager = agents::NewHookManager();
    // NotifyCmd is the record whose run leads here, so the page lists that record's own visible
    // subcommands.
    util::Print(NotifyStatusPage(manager, LoginStatus(), NotifyCmd()));
}

util::Status RunNotify(const util::Context&, const std::vector<std::string>&, const cli::FlagMap&) {
    PrintNotifyHelp();
    return util::Ok();
}

}  // namespace cmd::notifycmd
