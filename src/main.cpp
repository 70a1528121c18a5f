#include <string_view>
#include <utility>
#include <vector>

#include "build_info.hpp"
#include "cmd/notify/hook.hpp"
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
        // Codex runs its notify program with the event as the one argument.
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        if (auto codex = cmd::notifycmd::CodexNotification(args)) {
            status = cmd::notifycmd::runCodexNotification(context, std::move(*codex));
        } else {
            status = cmd::ExecuteContext(context, argc, argv);
        }
    }
    if (!status) {
        util::PrintErr(status.error().message() + "\n");
        return 1;
    }
    return 0;
}
