// The hook's input road: stdin reading and decoding, the agents' handlers, the project name
// and the wire body, fed with arbitrary bytes. The first byte picks the tool, the text up to
// the first newline is the event name, the rest is what the agent would write on stdin.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "notify/event.hpp"
#include "notify/hook_event.hpp"
#include "notify/hook_input.hpp"
#include "util/context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTools[] = {"claude", "codex", "gemini", "cursor"};
    const std::string tool = kTools[data[0] % 4];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string event(rest.substr(0, newline));
    const std::string_view input =
        newline == std::string_view::npos ? "" : rest.substr(newline + 1);

    // Standard input's road: the read that stops where the first value ends. The write does
    // not block, so an input beyond the pipe's room is read as far as it went in.
    int fds[2];
    if (pipe(fds) == 0) {
        if (fcntl(fds[1], F_SETFL, O_NONBLOCK) == 0)
            (void)write(fds[1], input.data(), input.size());
        close(fds[1]);
        (void)notify::ReadHookInput(fds[0], util::Context());
        close(fds[0]);
    }
    notify::HookInput decoded = notify::DecodeHookInput(input);
    const notify::EventData event_data = decoded ? *decoded : notify::EventData::object();
    notify::Event record = notify::BuildHookEvent(tool, event, event_data, "host", "user");
    const std::string body = notify::MarshalEvent(record);
    if (body.empty() || body.front() != '{' || body.back() != '}') __builtin_trap();

    // The Codex road reads the same bytes as its one argument.
    if (auto codex = notify::CodexNotification({input})) {
        (void)notify::BuildHookEvent("codex", "complete", codex->event, "", "");
    }
    return 0;
}
