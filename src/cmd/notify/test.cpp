#include "cmd/notify/notify.hpp"

namespace cmd::notify {

// Placeholder until this handler is built.
util::Status runNotifyTest(const util::Context&, const Args&, const cli::FlagMap&) {
    return util::Error("test: not available in this build yet");
}

}  // namespace cmd::notify
