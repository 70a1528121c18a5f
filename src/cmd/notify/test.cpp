#include "cmd/commands.hpp"
#include "cmd/notify/notify.hpp"

namespace cmd::notify {

// Placeholder until this handler is built.
util::Status runTest(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("test");
}

}  // namespace cmd::notify
