/*
 * Sends one test notification. After the sign-in check, it builds an event from the `title` and
 * `message` flags and this PC's hostname and SSH user. It looks up Android devices through
 * Tailscale and sends only when some are found. Every outcome after the config load returns
 * success, a failed send included, except a cancelled device lookup.
 */
#include "cmd/notify/test.hpp"

#include "config/config.hpp"
#include "config/defaulted_text.hpp"
#include "notify/event.hpp"
#include "notify/remote.hpp"
#include "platform/exec.hpp"
#include "tailscale/tailscale.hpp"
#include "util/output.hpp"

namespace cmd::notifycmd {

util::Status RunTest(const util::Context& context, const std::vector<std::string>&,
                     const cli::FlagMap& flags) {
    const std::string title = cli::FlagValue(flags, "title");
    const std::string message = cli::FlagValue(flags, "message");

    auto loaded = config::Load(util::StderrWriter());
    // Unlike the hook, this command treats a configuration that cannot be loaded as an error.
    if (!loaded) return loaded.error().Wrap("failed to load config");
    if (!loaded->IsLoggedIn()) {
        util::Print("Login required to send remote notifications.\nRun: vopsel login\n");
        return util::Ok();
    }

    notify::Event record = notify::NewEvent("vopsel", "test", title, message);
    record.hostname = loaded->pc_info.hostname;
    record.ssh_username = loaded->pc_info.ssh_username;

    util::Print("Sending test notification to Android devices...\n");
    tailscale::Client tailscale(platform::SystemRunner());
    notify::RemoteNotifier notifier({.tailscale = &tailscale});
    // The list only decides whether to send and supplies the printed count. Notify is given the
    // record, not the devices.
    const std::vector<std::string> devices = notifier.GetAndroidDevices(&context);
    // An interrupted lookup found nothing because it was stopped, not because there is nothing.
    if (devices.empty() && context.Cancelled()) {
        return util::CanceledError().Wrap("failed to find Android devices");
    }
    if (devices.empty()) {
        util::Print("  No Android devices found in Tailscale network\n\nTest complete\n");
        return util::Ok();
    }
    util::Printf("  Found {} device(s), sending...\n", devices.size());
    if (util::Status sent = notifier.Notify(context, record); !sent) {
        // A failed send is reported on stdout and leaves the exit status at success.
        util::Print("  " + sent.error().Message() + "\n");
    } else {
        util::Print("  Remote notification sent successfully\n");
    }
    util::Print("\nTest complete\n");
    return util::Ok();
}

}  // namespace cmd::notifycmd
