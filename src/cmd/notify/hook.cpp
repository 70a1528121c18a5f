#include "cmd/notify/notify.hpp"

namespace cmd::notify {

// Placeholder until this handler is built.
util::Status runHookEvent(const util::Context&, const Args&, const cli::FlagMap&) {
    return util::Error("hook: not available in this build yet");
}

}  // namespace cmd::notify
