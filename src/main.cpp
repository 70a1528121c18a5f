#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/notify/hook.hpp"
#include "cmd/root.hpp"
#include "platform/file.hpp"
#include "termcolor/termcolor.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"
#include "util/signals.hpp"
#include "version/stamp.hpp"
#include "version/version.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VOPSEL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOPSEL_LEAK_CHECK 1
#endif
#endif

int main(int argc, char** argv) {
    // Before anything opens a descriptor: an agent or a service may start the tool with a
    // standard descriptor closed. Where not even a pipe can be made, nothing the tool opens
    // later could be trusted not to land there, so it does not start.
    if (!platform::FillClosedStandardDescriptors()) std::_Exit(1);
    version::Info stamped = version::Stamped();
    cmd::SetVersion(std::move(stamped.version), std::move(stamped.commit), std::move(stamped.date));
    termcolor::SetNoColor(termcolor::DecideNoColorFromProcess());

    util::Context context;
    util::Status status;
    {
        // From here until the command returns, SIGINT, SIGTERM and SIGHUP cancel the context
        // instead of ending the process.
        util::SignalCapture signals(context);
        // Codex runs its notify list with the event appended as the last argument.
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        if (auto codex = cmd::notifycmd::RunIfCodexNotification(context, args)) {
            status = std::move(*codex);
        } else {
            status = cmd::ExecuteContext(context, argc, argv);
        }
    }
    if (!status) util::PrintErr(status.error().Message() + "\n");
    const int code = status ? 0 : 1;
#ifdef VOPSEL_LEAK_CHECK
    return code;
#else
    // Every agent event starts the tool, and the static destructors of the libraries only
    // hand back memory and touch pages to do it; with the output flushed, leave without them.
    // Sanitizer builds leave through exit, where the leak check runs.
    std::fflush(nullptr);
    std::_Exit(code);
#endif
}
