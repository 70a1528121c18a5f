#include "notify/remote.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "config/endpoints.hpp"
#include "net/url.hpp"
#include "tailscale/tailscale.hpp"

namespace notify {

namespace {

constexpr std::string_view kProxyHint =
    "; HTTP_PROXY detected, Tailscale 100.x.x.x is blocked by proxy, run: export "
    "no_proxy=100.0.0.0/8";

// A worker makes one small request, so it needs little stack. The default of 8 MiB lets the
// kernel back the first touch of each stack with a huge page, which costs a hook with 32
// phones several milliseconds.
constexpr std::size_t kWorkerStackBytes = 256 * 1024;

// Runs `work` for every address on a thread of its own and returns when all have ended. When
// the system refuses a thread, that address is served on the calling thread instead.
template <typename Work>
void forEachAtOnce(const std::vector<std::string>& addresses, Work work) {
    struct Task {
        Work* work;
        const std::string* address;
    };
    std::vector<Task> tasks;
    tasks.reserve(addresses.size());  // the threads hold pointers into it
    std::vector<pthread_t> workers;
    workers.reserve(addresses.size());
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    for (const std::string& address : addresses) {
        Task& task = tasks.emplace_back(Task{&work, &address});
        const auto run = [](void* argument) -> void* {
            const Task& task = *static_cast<Task*>(argument);
            (*task.work)(*task.address);
            return nullptr;
        };
        pthread_t worker;
        if (pthread_create(&worker, &attributes, run, &task) == 0) {
            workers.push_back(worker);
        } else {
            work(address);
        }
    }
    pthread_attr_destroy(&attributes);
    for (pthread_t worker : workers) pthread_join(worker, nullptr);
}

}  // namespace

std::string buildURL(std::string_view address, std::string_view path) {
    std::string url = "http://";
    url += address;
    url += ':';
    url += std::to_string(config::kPhonePort);
    url += path;
    return url;
}

bool isTailscaleIP(std::string_view host) {
    // An IPv4 literal in dotted-decimal form; an IPv6 one (also the mapped form) never counts.
    if (host.find(':') != std::string_view::npos || !net::ParseIp(host)) return false;
    return host.substr(0, host.find('.')) == "100";
}

bool hasProxyEnv() {
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

RemoteNotifier::RemoteNotifier() : RemoteNotifier(Options{}) {}

RemoteNotifier::RemoteNotifier(Options options)
    : tailscale_(options.tailscale != nullptr ? *options.tailscale : tailscale::Default()),
      client_(options.transport ? std::move(options.transport) : newTransport()),
      now_(options.now ? std::move(options.now) : Clock(&std::chrono::steady_clock::now)) {}

std::vector<std::string> RemoteNotifier::discoverAndroidDevices(const util::Context* context) {
    return tailscale_.GetAndroidPeers(context);
}

std::vector<std::string> RemoteNotifier::GetAndroidDevices(const util::Context* context) {
    {
        std::shared_lock lock(mu_);
        if (cachedIPs_ && now_() - cachedAt_ < kDeviceCacheLifetime) return *cachedIPs_;
    }
    std::vector<std::string> devices = discoverAndroidDevices(context);
    std::unique_lock lock(mu_);
    if (devices.empty()) {
        cachedIPs_.reset();
    } else {
        cachedIPs_ = devices;
    }
    cachedAt_ = now_();
    return devices;
}

util::Status RemoteNotifier::sendTo(const util::Context& context, const std::string& address,
                                    std::string_view body) {
    const std::string url = buildURL(address, config::kPhoneNotifyPath);
    auto answer = client_->Send(context, "POST", url, body, "application/json");
    if (!answer) return answer.error();
    if (answer->code == 200) return util::Ok();
    std::string text = "HTTP " + answer->status;
    if (answer->code == 502 && hasProxyEnv()) text += kProxyHint;
    return util::Error(std::move(text));
}

util::Status RemoteNotifier::Notify(const util::Context& context, Event& event) {
    // The context also ends a hanging run of the Tailscale client: an agent that stops the
    // hook must not leave it waiting.
    if (auto ip = tailscale_.GetIP(&context)) event.HostIP = std::move(*ip);
    const std::vector<std::string> devices = GetAndroidDevices(&context);
    if (devices.empty()) return util::Ok();

    // Serialising our own record cannot fail, so there is no marshal error to report.
    const std::string body = MarshalEvent(event);
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    forEachAtOnce(devices, [&](const std::string& address) {
        util::Status sent = sendTo(context, address, body);
        if (sent) return;
        std::lock_guard lock(failures_mutex);
        failures.push_back(address + ": " + sent.error().message());
    });

    if (failures.empty()) return util::Ok();
    std::string joined;
    for (const std::string& failure : failures) {
        if (!joined.empty()) joined += "; ";
        joined += failure;
    }
    return util::errorf("notification failed for {} device(s): {}", failures.size(), joined);
}

bool RemoteNotifier::Ping(const util::Context& context, const std::string& address) {
    auto answer = client_->Send(context, "GET", buildURL(address, config::kPhonePingPath), {}, {});
    return answer && answer->code == 200;
}

std::map<std::string, bool> RemoteNotifier::PingAllWithDevices(
    const util::Context& context, const std::vector<std::string>& addresses) {
    std::map<std::string, bool> results;
    std::mutex results_mutex;
    forEachAtOnce(addresses, [&](const std::string& address) {
        const bool reachable = Ping(context, address);
        std::lock_guard lock(results_mutex);
        results[address] = reachable;
    });
    return results;
}

}  // namespace notify
