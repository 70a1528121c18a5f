/*
 * Delivers notification records to the phone app over plain HTTP, and probes the app.
 * RemoteNotifier fills in the host address and gets the Android peer list from the Tailscale
 * client through a short-lived cache. It then hands one call per device to the transport, which
 * reports each answer by index. Only status 200 counts as success. Other codes and transport
 * errors are collected per device into one error.
 */
#include "notify/remote.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "tailscale/tailscale.hpp"

namespace notify {

namespace {

constexpr std::string_view kProxyHint =
    "; HTTP_PROXY detected, Tailscale 100.x.x.x is blocked by proxy, run: export "
    "no_proxy=100.0.0.0/8";

// What one delivery's answer means: 200 is success, anything else an error of its own.
util::Status DeliveryStatus(util::Result<HttpAnswer> answer) {
    if (!answer) return answer.error();
    if (answer->code == 200) return util::Ok();
    std::string text = "HTTP " + answer->status;
    // The proxy hint is added only for a 502 answer while a proxy variable is set.
    if (answer->code == 502 && HasProxyEnv()) text += kProxyHint;
    return util::Error(std::move(text));
}

std::vector<Transport::Call> CallsTo(const std::vector<std::string>& addresses,
                                     std::string_view method, std::string_view path,
                                     std::string_view body, std::string_view content_type) {
    std::vector<Transport::Call> calls;
    calls.reserve(addresses.size());
    for (const std::string& address : addresses)
        calls.push_back({method, BuildUrl(address, path), body, content_type});
    return calls;
}

}  // namespace

std::string BuildUrl(std::string_view address, std::string_view path) {
    std::string url = "http://";
    url += address;
    url += ':';
    url += std::to_string(config::kPhonePort);
    url += path;
    return url;
}

bool HasProxyEnv() {
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

RemoteNotifier::RemoteNotifier(Options options)
    : tailscale_(*options.tailscale),
      transport_(options.transport ? std::move(options.transport) : NewTransport()),
      now_(options.now ? std::move(options.now) : Clock(&std::chrono::steady_clock::now)) {}

std::vector<std::string> RemoteNotifier::GetAndroidDevices(const util::Context* context) {
    // A cached list is served while it is younger than kDeviceCacheLifetime. Its age is measured
    // on the steady clock, so wall-clock changes do not affect it.
    if (cached_ips_ && now_() - cached_at_ < kDeviceCacheLifetime) return *cached_ips_;
    std::vector<std::string> devices = tailscale_.GetAndroidPeers(context);
    // An empty result is not cached, so the next call asks Tailscale again instead of reporting no
    // devices for a whole minute.
    if (devices.empty()) {
        cached_ips_.reset();
    } else {
        cached_ips_ = devices;
    }
    cached_at_ = now_();
    return devices;
}

util::Status RemoteNotifier::Notify(const util::Context& context, Event& event) {
    // The context also ends a hanging run of the Tailscale client: an agent that stops the
    // hook, or an interrupt of `doctor`, must not leave it waiting.
    if (auto ip = tailscale_.GetIp(&context)) event.host_ip = std::move(*ip);
    const std::vector<std::string> devices = GetAndroidDevices(&context);
    // With no devices, nothing is sent and the call succeeds.
    if (devices.empty()) return util::Ok();

    // Serialising our own record cannot fail, so there is no marshal error to report.
    const std::string body = MarshalEvent(event);
    std::vector<std::string> failures;
    transport_->SendAll(
        context, CallsTo(devices, "POST", config::kPhoneNotifyPath, body, "application/json"),
        [&](std::size_t i, util::Result<HttpAnswer> answer) {
            util::Status sent = DeliveryStatus(std::move(answer));
            // i indexes the call list, which CallsTo built in the same order as devices.
            if (!sent) failures.push_back(devices[i] + ": " + sent.error().Message());
        });

    if (failures.empty()) return util::Ok();
    return util::Errorf("notification failed for {} device(s): {}", failures.size(),
                        fmt::join(failures, "; "));
}

std::map<std::string, bool> RemoteNotifier::PingAddresses(
    const util::Context& context, const std::vector<std::string>& addresses) {
    std::map<std::string, bool> results;
    transport_->SendAll(context, CallsTo(addresses, "GET", config::kPhonePingPath, {}, {}),
                        [&](std::size_t i, util::Result<HttpAnswer> answer) {
                            // A transport error or a non-200 answer counts as false. Duplicate
                            // addresses share one map entry.
                            results[addresses[i]] = answer && answer->code == 200;
                        });
    return results;
}

}  // namespace notify
