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
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "notify/event.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace tailscale {
class Client;
}

namespace notify {

inline constexpr std::chrono::seconds kRequestTimeout{8};
inline constexpr std::chrono::seconds kDeviceCacheLifetime{60};

// An answer's status line as received: 204 and "204 No Content".
struct HttpAnswer {
    int code = 0;
    std::string status;
};

// Plain-HTTP requests with the sender's time-out and proxy choice; each answer's body is
// read to its end and dropped. A request that gets no answer fails with the client's error,
// which names the method and the URL: `Post "http://...": <cause>`.
class Transport {
  public:
    struct Call {
        std::string_view method;
        std::string url;
        std::string_view body;
        std::string_view content_type;
    };
    // Called with a call's index and result as it ends, one call at a time.
    using Done = std::function<void(std::size_t, util::Result<HttpAnswer>)>;

    virtual ~Transport() = default;
    // Makes every call at once and returns when all have ended.
    virtual void SendAll(const util::Context& context, const std::vector<Call>& calls,
                         const Done& done) = 0;
};

// The real transport: 8 seconds per request, direct to 100.x.y.z, the environment's proxy
// otherwise.
std::shared_ptr<Transport> NewTransport();

// "http://<address>:19721<path>".
std::string BuildUrl(std::string_view address, std::string_view path);
// A dotted-decimal IPv4 address (no leading zeros) whose first part is "100".
bool IsTailscaleIp(std::string_view host);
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
    std::map<std::string, bool> PingAllWithDevices(const util::Context& context,
                                                   const std::vector<std::string>& addresses);

  private:
    std::vector<std::string> DiscoverAndroidDevices(const util::Context* context);

    tailscale::Client& tailscale_;
    std::shared_ptr<Transport> client_;
    Clock now_;

    std::shared_mutex mu_;
    std::optional<std::vector<std::string>> cached_ips_;
    std::chrono::steady_clock::time_point cached_at_;
};

}  // namespace notify
