#include "build_info.hpp"
#include "cmd/root.hpp"
#include "stamp.hpp"
#include "util/context.hpp"
#include "util/output.hpp"
#include "util/signals.hpp"

int main(int argc, char** argv) {
    cmd::SetVersion(VOPSEL_VERSION, VOPSEL_COMMIT, VOPSEL_BUILD_DATE);

    util::Context context;
    util::Status status;
    {
        // From here until the command returns, SIGINT and SIGTERM cancel the context instead
        // of ending the process.
        util::SignalCapture signals(context);
        status = cmd::ExecuteContext(context, argc, argv);
    }
    if (!status) {
        util::PrintErr(status.error().message() + "\n");
        return 1;
    }
    return 0;
}
