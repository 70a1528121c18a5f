// The sender: delivers a notification record to the phone app on every Android device of the
// tailnet (POST /notify on port 19721), and probes the app (GET /ping). One sender lives for
// one command; it caches the device list for 60 seconds so that a command which counts or
// probes the devices before sending discovers them once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/event.hpp"
#include "notify/transport.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace tailscale {
class Client;
}

namespace notify {

inline constexpr std::chrono::seconds kDeviceCacheLifetime{60};

// "http://<address>:19721<path>".
std::string BuildUrl(std::string_view address, std::string_view path);
// HTTP_PROXY, HTTPS_PROXY, http_proxy or https_proxy set and not empty.
bool HasProxyEnv();

class RemoteNotifier {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The seams. The Tailscale client is the caller's and must outlive the sender; an unset
    // transport or clock takes the real one.
    struct Options {
        tailscale::Client* tailscale = nullptr;
        std::shared_ptr<Transport> transport;
        Clock now;
    };

    explicit RemoteNotifier(Options options);

    // Addresses of the Android devices (possibly none), from the cache when it is fresh. A
    // discovery under way ends with none when `context` is cancelled.
    std::vector<std::string> GetAndroidDevices(const util::Context* context = nullptr);

    // Fills event.host_ip with this computer's Tailscale address when there is one, then
    // posts the record to every device at once and waits for all of them.
    util::Status Notify(const util::Context& context, Event& event);

    // For each address: true when the app on the device answers GET /ping with 200.
    std::map<std::string, bool> PingAddresses(const util::Context& context,
                                              const std::vector<std::string>& addresses);

  private:
    tailscale::Client& tailscale_;
    std::shared_ptr<Transport> transport_;
    Clock now_;

    // Read and written on the command's own thread alone: doctor's two notification checks,
    // which share the cache, run one after the other, and the transport's calls never ask it.
    std::optional<std::vector<std::string>> cached_ips_;
    std::chrono::steady_clock::time_point cached_at_;
};

}  // namespace notify
