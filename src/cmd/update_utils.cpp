#include "cmd/commands.hpp"

namespace cmd {

// Placeholder: the minimum-version gate is not built yet, so every version may run.
util::Status versionCheckPreRun(const util::Context&, cli::Command&) {
    return util::Ok();
}

}  // namespace cmd
