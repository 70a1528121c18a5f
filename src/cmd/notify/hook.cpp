/*
 * Handles the calls that AI agents make when a session stops or needs attention. RunHookEvent
 * serves `notify hook` and reads the event from stdin. RunIfCodexNotification takes Codex's own
 * argument form. Both go through Deliver, which builds a notify::Event with this PC's hostname and
 * SSH user and sends it over Tailscale through notify::RemoteNotifier. After delivery, the Codex
 * road also runs the user's own notifier program.
 */
#include "cmd/notify/hook.hpp"

#include <unistd.h>

#include <functional>
#include <utility>

#include "config/config.hpp"
#include "config/defaulted_text.hpp"
#include "notify/event.hpp"
#include "notify/handlers.hpp"
#include "notify/hook_event.hpp"
#include "notify/hook_input.hpp"
#include "notify/remote.hpp"
#include "platform/exec.hpp"
#include "tailscale/tailscale.hpp"
#include "util/output.hpp"

namespace cmd::notifycmd {

namespace {

// The hook's one road from the event to "{}": the agent waits for it, so every failure
// after the sign-in test is reported on stderr and the answer still comes.
util::Status Deliver(const util::Context& context, const std::string& tool,
                     const std::string& event,
                     const std::function<notify::HookInput()>& read_input) {
    auto loaded = config::Load(util::StderrWriter());
    // A configuration that cannot be loaded counts as signed out here: nothing is sent and
    // nothing, not even "{}", is printed.
    if (!loaded || !loaded->IsLoggedIn()) return util::Ok();

    notify::HookInput input = read_input();
    if (!input) {
        util::PrintErr("Warning: Failed to parse hook input data: " + input.error().Message() +
                       "\n");
    }
    // Input that fails to parse is not fatal. The event is built from an empty JSON object
    // instead, so a notification still goes out with only the tool, the event and the PC details.
    const notify::EventData data = input ? std::move(*input) : notify::EventData::object();
    notify::Event record = notify::BuildHookEvent(tool, event, data, loaded->pc_info.hostname,
                                                  loaded->pc_info.ssh_username);
    tailscale::Client tailscale(platform::SystemRunner());
    notify::RemoteNotifier notifier({.tailscale = &tailscale});
    if (util::Status sent = notifier.Notify(context, record); !sent) {
        util::Log("failed to send remote notification: " + sent.error().Message());
    }
    // The answer on stdout, printed even when sending failed.
    util::Print("{}\n");
    return util::Ok();
}

}  // namespace

void PrintHookHelp() {
    util::Print(
        "Handle notification events from AI tools.\n"
        "\n"
        "This command is called automatically by AI tool hooks, not by users directly.\n");
}

util::Status RunHookEvent(const util::Context& context, const std::vector<std::string>&,
                          const cli::FlagMap& flags) {
    // The agent may stop reading before the answer comes: its hook still ends with status 0.
    util::IgnoreClosedOutput();
    const std::string tool = cli::FlagValue(flags, "tool");
    const std::string event = cli::FlagValue(flags, "event");
    // With either flag missing or empty, only the help is printed and the command still succeeds.
    if (tool.empty() || event.empty()) {
        PrintHookHelp();
        return util::Ok();
    }
    return Deliver(context, tool, event,
                   [&] { return notify::ReadHookInput(STDIN_FILENO, context); });
}

std::optional<util::Status> RunIfCodexNotification(const util::Context& context,
                                                   const std::vector<std::string_view>& args) {
    std::optional<notify::CodexCall> call = notify::CodexNotification(args);
    if (!call) return std::nullopt;
    util::IgnoreClosedOutput();
    util::Status delivered = Deliver(context, "codex", "complete",
                                     [&] { return notify::HookInput(std::move(call->event)); });
    // With no notifier configured, the hook's own result is the whole outcome.
    if (call->notifier.empty()) return delivered;

    // The user's notifier gets what Codex would have given it had the tool not been put first.
    const std::string& program = call->notifier.front();
    std::vector<std::string> notifier_args(call->notifier.begin() + 1, call->notifier.end());
    // For example, a notifier of {"prog", "--flag"} runs "prog" with the arguments "--flag" and
    // then the event text.
    notifier_args.push_back(std::move(call->event_text));
    if (auto ran = platform::SystemRunner().Run(program, notifier_args,
                                                {.context = &context, .inherit_output = true});
        !ran) {
        util::Log("failed to run codex notifier " + program + ": " + ran.error().Message());
    }
    return delivered;
}

}  // namespace cmd::notifycmd
