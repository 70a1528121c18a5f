#include "cmd/commands.hpp"
#include "cmd/notify/notify.hpp"

namespace cmd::notify {

// Placeholder until this handler is built.
util::Status runHookEvent(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("hook");
}

}  // namespace cmd::notify
