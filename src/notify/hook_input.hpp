// The event data an agent hands its hook: one JSON object on standard input (or, for Codex,
// in an argument). Whatever arrives, the hook goes on: a fault yields an error, which the hook
// shows as a warning and then sends the event with empty data.
#pragma once

#include <cstddef>
#include <string_view>

#include "notify/handlers.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace notify {

// Input beyond this many bytes is not read: the notification goes out with empty data.
inline constexpr std::size_t kMaxHookInput = 16 << 20;

// The event data, or why the input was neither empty, null nor an object. Empty or null
// input is an empty object, with no warning.
using HookInput = util::Result<EventData>;

// Decodes the first JSON value of `text`; anything after it is ignored.
HookInput DecodeHookInput(std::string_view text);

// Reads from `fd` until the first JSON value is complete (or the input ends), so an agent
// that keeps the pipe open after its event does not hold the hook up, then decodes it. A
// read error is an error of the input ("read /dev/stdin: <cause>"), whatever came before;
// so is the cancellation of `context` while it waits ("read /dev/stdin: context canceled"),
// which an agent's time-out signal brings.
HookInput ReadHookInput(int fd, const util::Context& context, std::size_t limit = kMaxHookInput);

}  // namespace notify
