/*
 * Builds the `notify` command tree. Function-local statics hold the `hook` and `test` records, so
 * their addresses stay valid. The parent record, also built once, points at them as its
 * subcommands. Run without a subcommand, `notify` prints the status page.
 */
#include "cmd/notify/notify.hpp"

#include <string>

#include "cmd/notify/hook.hpp"
#include "cmd/notify/status.hpp"
#include "cmd/notify/test.hpp"

namespace cmd::notifycmd {
namespace {

cli::Command& HookCmd() {
    // Unlike `test`'s flags, these have an empty default. RunHookEvent therefore sees a flag that
    // was left out as an empty value and answers with the help text.
    static cli::Command command{
        .name = "hook",
        .short_help = "Handle AI tool hook events",
        .long_help =
            "Handle notification events from AI tools (Claude/Codex/Gemini).\n"
            "\n"
            "This command is called automatically by AI tool hooks, not by users directly.",
        .flags =
            {
                {"tool", "", "Tool name (claude/codex/gemini)", ""},
                {"event", "", "Event type (stop/notification)", ""},
            },
        .run = RunHookEvent,
    };
    return command;
}

cli::Command& TestCmd() {
    // These defaults are the title and message that a bare `notify test` sends.
    static cli::Command command{
        .name = "test",
        .short_help = "Test notifications",
        .long_help = "Send a test notification to Android devices via Tailscale.",
        .flags =
            {
                {"title", "", "Notification title", "Vopsel Test Notification"},
                {"message", "", "Notification message", "This is a test notification message"},
            },
        .run = RunTest,
    };
    return command;
}

cli::Command MakeNotifyCmd() {
    return cli::Command{
        .name = "notify",
        .short_help = "Notification hook and test",
        .long_help =
            "Manage vopsel notification features.\n"
            "\n"
            "Login required to send notifications. Run 'vopsel login' first.\n"
            "Notifications push to Android devices via Tailscale.\n"
            "AI tool hooks are managed automatically by 'vopsel doctor'.\n"
            "\n"
            "Subcommands:\n"
            "  hook     Handle AI tool hook events (internal)\n"
            "  test     Test notification delivery",
        .sub_commands = {&HookCmd(), &TestCmd()},
        .run = RunNotify,
    };
}

}  // namespace

cli::Command& NotifyCmd() {
    // Initialised on the first call. MakeNotifyCmd calls HookCmd and TestCmd at that point, so all
    // three records exist from then on.
    static cli::Command command = MakeNotifyCmd();
    return command;
}

}  // namespace cmd::notifycmd
