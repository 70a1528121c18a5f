#include "cmd/notify/hook.hpp"

#include <unistd.h>

#include <functional>

#include "cmd/notify/notify.hpp"
#include "config/config.hpp"
#include "json/reader.hpp"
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
    if (!loaded || !loaded->IsLoggedIn()) return util::Ok();

    notify::HookInput input = read_input();
    if (!input) {
        util::PrintErr("Warning: Failed to parse hook input data: " + input.error().Message() +
                       "\n");
    }
    const notify::EventData data = input ? std::move(*input) : notify::EventData::object();
    notify::Event record =
        BuildHookEvent(tool, event, data, loaded->pc_info.hostname, loaded->pc_info.ssh_username);
    tailscale::Client tailscale(platform::SystemRunner());
    notify::RemoteNotifier notifier({.tailscale = &tailscale});
    if (util::Status sent = notifier.Notify(context, record); !sent) {
        util::Log("failed to send remote notification: " + sent.error().Message());
    }
    util::Print("{}\n");
    return util::Ok();
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string ExtractProjectName(std::string_view path) {
    std::vector<std::string> parts = SplitPath(path);
    return parts.empty() ? "project" : std::move(parts.back());
}

notify::Event BuildHookEvent(const std::string& tool, const std::string& event,
                             const notify::EventData& data, std::string hostname,
                             std::string ssh_username) {
    notify::Texts texts;
    if (const notify::HookHandler* handler = notify::GetHookHandler(tool)) {
        texts = handler->HandleEvent(event, data);
    } else {
        texts = {tool + " event: " + event, tool + " event"};
    }
    const std::string cwd = notify::GetString(data, "cwd");
    if (!cwd.empty()) texts.message = "[" + ExtractProjectName(cwd) + "] " + texts.message;

    notify::Event record =
        notify::NewEvent(tool, event, std::move(texts.title), std::move(texts.message));
    record.hostname = std::move(hostname);
    record.ssh_username = std::move(ssh_username);
    return record;
}

void PrintHookHelp() {
    util::Print(
        "Handle notification events from AI tools.\n"
        "\n"
        "This command is called automatically by AI tool hooks, not by users directly.\n");
}

util::Status RunHookEvent(const util::Context& context, const Args&, const cli::FlagMap& flags) {
    const std::string tool = cli::FlagValue(flags, "tool");
    const std::string event = cli::FlagValue(flags, "event");
    if (tool.empty() || event.empty()) {
        PrintHookHelp();
        return util::Ok();
    }
    return Deliver(context, tool, event,
                   [&] { return notify::ReadHookInput(STDIN_FILENO, context); });
}

std::optional<CodexCall> CodexNotification(const std::vector<std::string_view>& args) {
    if (args.empty()) return std::nullopt;
    const std::string_view last = args.back();
    // Only a JSON object can be Codex's event; a cheap test keeps every other word off the
    // parser.
    const std::size_t first = last.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || last[first] != '{') return std::nullopt;
    auto document = json::Parse(last);
    if (!document || !document->is_object()) return std::nullopt;
    if (notify::GetString(*document, "type") != "agent-turn-complete") return std::nullopt;
    return CodexCall{
        .event = std::move(*document),
        .event_text = std::string(last),
        .notifier = std::vector<std::string>(args.begin(), args.end() - 1),
    };
}

util::Status RunCodexNotification(const util::Context& context, CodexCall call,
                                  platform::CommandRunner& runner) {
    util::Status delivered = Deliver(context, "codex", "complete",
                                     [&] { return notify::HookInput(std::move(call.event)); });
    if (call.notifier.empty()) return delivered;

    // The user's notifier gets what Codex would have given it had the tool not been put first.
    const std::string& program = call.notifier.front();
    std::vector<std::string> args(call.notifier.begin() + 1, call.notifier.end());
    args.push_back(std::move(call.event_text));
    if (auto ran = runner.Run(program, args, {.context = &context, .inherit_output = true}); !ran) {
        util::Log("failed to run codex notifier " + program + ": " + ran.error().Message());
    }
    return delivered;
}

}  // namespace cmd::notifycmd
