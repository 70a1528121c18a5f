#include "cmd/notify/status.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "cmd/login.hpp"
#include "cmd/notify/notify.hpp"
#include "config/config.hpp"
#include "util/output.hpp"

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

std::string rule() {
    std::string line = "  ";
    for (int i = 0; i < 57; ++i) line += "─";
    return line;
}

}  // namespace

std::string loginStatusText(bool logged_in, std::string_view email) {
    if (!logged_in) return "Not logged in — run 'vopsel login' to unlock notifications";
    return fmt::format("Logged in as {}", email);
}

std::string manualConfigText(const agents::HookManager& manager) {
    std::string out =
        "Auto-Configure for Any AI Tool:\n"
        "\n"
        "  Claude Code, Codex, Gemini — managed by 'vopsel doctor'.\n"
        "  For other tools, paste this prompt into your AI agent:\n"
        "\n";
    out += rule() + "\n";
    out += kAgentPrompt;
    out += "\n" + rule() + "\n\n";
    // The path as the installed hooks write it, so the line can be pasted into a shell.
    out += fmt::format("  Hook command: {} notify hook --tool=<name> --event=<event>\n",
                       manager.QuotedBinaryPath());
    return out;
}

std::string notifyStatusPage(const agents::HookManager& manager, std::string_view login_status,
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

    if (auto statuses = manager.GetStatus(); !statuses.empty()) {
        out += "Hook Status:\n";
        for (const agents::HookStatus& status : statuses) {
            out += fmt::format("  {} {}\n", status.Installed ? "✓" : "✗", status.Tool);
        }
        out += "\n";
    }

    out += "Usage:\n  vopsel notify [command]\n\nCommands:\n";
    std::vector<const cli::Command*> commands;
    for (const cli::Command* sub : notify_record.SubCommands) {
        if (sub != nullptr && !sub->Hidden) commands.push_back(sub);
    }
    std::sort(commands.begin(), commands.end(),
              [](const cli::Command* a, const cli::Command* b) { return a->Name < b->Name; });
    for (const cli::Command* sub : commands) {
        out += fmt::format("  {:<12} {}\n", sub->Name, sub->ShortHelp);
    }
    out += "\n";
    out += manualConfigText(manager);
    return out;
}

std::string loginStatus() {
    // A configuration that cannot be loaded reads as signed out: the page is informational.
    auto loaded = config::Load();
    if (!loaded) return loginStatusText(false, "");
    return loginStatusText(loaded->IsLoggedIn(), printableText(loaded->Auth.Email));
}

void printNotifyHelp() {
    auto manager = agents::NewHookManager();
    util::Print(notifyStatusPage(manager, loginStatus(), GetCmd()));
}

util::Status runNotify(const util::Context&, const Args&, const cli::FlagMap&) {
    printNotifyHelp();
    return util::Ok();
}

}  // namespace cmd::notifycmd
