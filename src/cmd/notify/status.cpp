#include "cmd/notify/notify.hpp"

namespace cmd::notify {

// Placeholder until this handler is built.
util::Status runNotify(const util::Context&, const Args&, const cli::FlagMap&) {
    return util::Error("notify: not available in this build yet");
}

}  // namespace cmd::notify
