#include "cmd/notify/notify.hpp"

namespace cmd::notifycmd {
namespace {

cli::Command& hookCmd() {
    static cli::Command command{
        .Name = "hook",
        .ShortHelp = "Handle AI tool hook events",
        .LongHelp =
            "Handle notification events from AI tools (Claude/Codex/Gemini).\n"
            "\n"
            "This command is called automatically by AI tool hooks, not by users directly.",
        .Flags =
            {
                {"tool", "", "Tool name (claude/codex/gemini)", ""},
                {"event", "", "Event type (stop/notification)", ""},
            },
        .Run = runHookEvent,
    };
    return command;
}

cli::Command& testCmd() {
    static cli::Command command{
        .Name = "test",
        .ShortHelp = "Test notifications",
        .LongHelp = "Send a test notification to Android devices via Tailscale.",
        .Flags =
            {
                {"title", "", "Notification title", "Vopsel Test Notification"},
                {"message", "", "Notification message", "This is a test notification message"},
            },
        .Run = runTest,
    };
    return command;
}

cli::Command makeNotifyCmd() {
    return cli::Command{
        .Name = "notify",
        .ShortHelp = "Notification hook and test",
        .LongHelp =
            "Manage vopsel notification features.\n"
            "\n"
            "Login required to send notifications. Run 'vopsel login' first.\n"
            "Notifications push to Android devices via Tailscale.\n"
            "AI tool hooks are managed automatically by 'vopsel doctor'.\n"
            "\n"
            "Subcommands:\n"
            "  hook     Handle AI tool hook events (internal)\n"
            "  test     Test notification delivery",
        .SubCommands = {&hookCmd(), &testCmd()},
        .Run = runNotify,
    };
}

}  // namespace

cli::Command& GetCmd() {
    static cli::Command command = makeNotifyCmd();
    return command;
}

}  // namespace cmd::notifycmd
