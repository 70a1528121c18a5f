/*
 * Implements the three notification checks. The Notify Config check looks in config.json for
 * notification keys the settings record no longer keeps, the Notification check verifies the
 * agents' hooks through a new HookManager per call, and the Remote Notification check finds
 * Android devices over Tailscale, pings them and sends a test event. The last two share one
 * RemoteNotifier, and so its device cache.
 */
#include "doctor/notify_checks.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agents/hooks.hpp"
#include "config/defaulted_text.hpp"
#include "config/directory.hpp"
#include "json/reader.hpp"
#include "notify/event.hpp"
#include "platform/file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace doctor {

namespace {

class ConfigNotifyCheck : public Check {
  public:
    ConfigNotifyCheck(const util::Context* context, util::Writer warnings)
        : context_(context), warnings_(std::move(warnings)) {}

    // Round-trips the file through Load and Save; a loading error is returned unchanged.
    util::Status Fix() override {
        auto loaded = config::Load(warnings_);
        if (!loaded) return loaded.error();
        // Saving writes the record's keys only, which drops the whole "notify" object.
        return config::Save(*loaded, context_);
    }
    std::string Name() const override { return "Notify Config"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        // Any read failure passes as no file, so this check never reports a missing or unreadable
        // config.
        auto text = platform::ReadFile(config::GetConfigPath());
        if (!text) {
            result.message = "No config file (using defaults)";
            return result;
        }
        auto doc = json::Parse(*text);
        // A document that is JSON null parses and falls through to "Config is current", since it
        // has no keys.
        if (!doc || !(doc->is_object() || doc->is_null())) {
            // The Config check reports format errors.
            result.message = "Config loaded";
            return result;
        }
        std::vector<std::string> found;
        if (doc->is_object()) {
            const auto notify = doc->find("notify");
            if (notify != doc->end() && notify->is_object()) {
                // Only these three keys warn, listed in this order whatever their order in the
                // file: {"notify":{"alerts":1,"enabled":true}} gives "Deprecated fields: enabled,
                // alerts". A "notify" that is not an object warns about nothing.
                for (const char* key : {"enabled", "remote_notification", "alerts"}) {
                    if (notify->contains(key)) found.emplace_back(key);
                }
            }
        }
        if (found.empty()) {
            result.message = "Config is current";
            return result;
        }
        result.status = CheckStatus::kWarning;
        result.message = fmt::format("Deprecated fields: {}", fmt::join(found, ", "));
        result.fixable = true;
        return result;
    }

  private:
    const util::Context* context_;
    util::Writer warnings_;
};

class NotifyCheck : public Check {
  public:
    NotifyCheck(const Environment& env, std::shared_ptr<notify::RemoteNotifier> notifier)
        : env_(Complete(env)), notifier_(std::move(notifier)) {}

    // Each hook_manager() call builds a new manager, so Fix and Run share no manager object.
    util::Status Fix() override { return env_.hook_manager().Install(); }
    std::string Name() const override { return "Notification"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        const agents::HookManager hooks = env_.hook_manager();
        std::vector<std::string> installed;
        std::vector<std::string> missing;
        // Each tool lands in exactly one of the two lists, by its installed flag.
        for (const auto& status : hooks.GetStatus()) {
            (status.installed ? installed : missing).push_back(status.tool);
        }

        // This branch runs before the missing-hook test and always returns, so while a path is
        // stale no missing hook is reported by this run.
        if (const auto stale = hooks.ValidateBinaryPaths(); !stale.empty()) {
            // A hook naming a moved executable fails on every agent event, so it is
            // repaired straight away rather than offered; a failure shows in the re-check.
            (void)hooks.Install();
            if (!hooks.ValidateBinaryPaths().empty()) {
                result.status = CheckStatus::kWarning;
                result.message =
                    fmt::format("Stale hook binary path: {} (auto-fix failed)", stale.front());
                result.fixable = true;
                return result;
            }
            // After a successful repair the message lists the tools GetStatus now reports
            // installed, and the status stays OK.
            std::vector<std::string> now_installed;
            for (const auto& status : hooks.GetStatus()) {
                if (status.installed) now_installed.push_back(status.tool);
            }
            result.message = fmt::format("Stale path fixed, hooks reinstalled: {}",
                                         fmt::join(now_installed, ", "));
            return result;
        }

        if (!missing.empty()) {
            result.status = CheckStatus::kWarning;
            result.message = fmt::format("Missing hooks: {}", fmt::join(missing, ", "));
            result.fixable = true;
            return result;
        }

        // With an empty status list this reads "Hooks installed: " with nothing after it.
        result.message = fmt::format("Hooks installed: {}", fmt::join(installed, ", "));
        // The count is appended only when a sender was given and it found devices; zero devices
        // add nothing here, since the remote check reports them.
        if (notifier_) {
            if (const auto devices = notifier_->GetAndroidDevices(env_.context); !devices.empty()) {
                result.message += fmt::format(" | {} Android device(s) online", devices.size());
            }
        }
        return result;
    }

  private:
    Environment env_;
    std::shared_ptr<notify::RemoteNotifier> notifier_;
};

class RemoteNotifyCheck : public Check {
  public:
    RemoteNotifyCheck(const config::Config& config, const Environment& env,
                      std::shared_ptr<notify::RemoteNotifier> notifier)
        : config_(config), env_(Complete(env)), notifier_(std::move(notifier)) {}

    util::Status Fix() override {
        return util::Error(
            "remote notification requires Android device to be online with Vopsel running");
    }
    std::string Name() const override { return "Remote Notification"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        const std::vector<std::string> devices = notifier_->GetAndroidDevices(env_.context);
        // No devices is a warning, not an error, and Fix only returns advice; the error status is
        // kept for devices that exist but none of which answer.
        if (devices.empty()) {
            result.status = CheckStatus::kWarning;
            result.message = "No Android devices found in Tailscale network";
            return result;
        }

        // A signal ends the probes and the send with the command; what they then report is
        // the cut, which the runner drops, so nothing of it is printed either.
        const util::Context& context = *env_.context;
        const auto reachable = notifier_->PingAddresses(context, devices);
        if (context.Cancelled()) return result;
        int online = 0;
        int offline = 0;
        for (const auto& address : devices) {
            // An address absent from the map counts as offline, as does one mapped to false.
            const auto it = reachable.find(address);
            (it != reachable.end() && it->second ? online : offline) += 1;
        }

        // The test event goes out only when some device answered; its success or failure is
        // printed on out but never changes the result's status.
        if (online > 0) {
            notify::Event event = notify::NewEvent("vopsel", "doctor", "Doctor Check",
                                                   "Remote notification is working!");
            event.hostname = config_.pc_info.hostname;
            event.ssh_username = config_.pc_info.ssh_username;
            const util::Status sent = notifier_->Notify(context, event);
            if (context.Cancelled()) return result;
            if (!sent) {
                env_.out(fmt::format("  Warning: Failed to send test notification: {}\n",
                                     sent.error().Message()));
            } else {
                // The count is of devices that answered the ping, not of confirmed deliveries.
                env_.out(fmt::format("  Test notification sent to {} device(s)\n", online));
            }
        }

        result.message = fmt::format("{} device(s) reachable", online);
        if (offline > 0) {
            // The unreachable count and the hint join the message after a line break, making it
            // two lines.
            result.message += fmt::format(
                ", {} unreachable\n      Hint: Make sure Vopsel app is running on your Android "
                "device and connected to Tailscale.",
                offline);
        }
        // With 3 devices and 2 answering the message is "2 device(s) reachable, 1 unreachable"
        // plus the hint, status warning; 0 of 3 gives an error; 3 of 3 stays OK.
        if (online == 0) {
            result.status = CheckStatus::kError;
        } else if (offline > 0) {
            result.status = CheckStatus::kWarning;
        }
        return result;
    }

  private:
    const config::Config& config_;
    Environment env_;
    std::shared_ptr<notify::RemoteNotifier> notifier_;
};

}  // namespace

std::unique_ptr<Check> NewConfigNotifyCheck(const Environment& env) {
    const Environment complete = Complete(env);
    // Completes env only for the context Save uses and the writer Load warns on.
    return std::make_unique<ConfigNotifyCheck>(complete.context, complete.err);
}
std::unique_ptr<Check> NewNotifyCheck(const Environment& env,
                                      std::shared_ptr<notify::RemoteNotifier> notifier) {
    return std::make_unique<NotifyCheck>(env, std::move(notifier));
}
std::unique_ptr<Check> NewRemoteNotifyCheck(const config::Config& config, const Environment& env,
                                            std::shared_ptr<notify::RemoteNotifier> notifier) {
    return std::make_unique<RemoteNotifyCheck>(config, env, std::move(notifier));
}

}  // namespace doctor
