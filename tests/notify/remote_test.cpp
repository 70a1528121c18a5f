/*
 * Tests RemoteNotifier against a fake tailscale program and a fake HTTP transport. It covers
 * device discovery from `tailscale status --json`, a POST of the marshalled event to port 19721 on
 * each Android peer, the gathering of failures, the proxy hint, cancellation, the device cache and
 * pings. The Sender fixture gives the tailscale::Client its own clock (backend.now) and the
 * notifier a separate one (now), so each cache's expiry can be moved on its own. Proxy variables
 * are cleared before and after each test, because HasProxyEnv reads the environment.
 */
#include "notify/remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

#include "support/call_transport.hpp"
#include "support/fake_runner.hpp"
#include "tailscale/tailscale.hpp"

namespace notify {
namespace {

using namespace std::chrono_literals;

// The `tailscale` program, played by the shared fake runner, with its own clock.
struct FakeTailscale {
    support::FakeRunner runner;
    // Clock read by the tailscale client's cache. Tests advance it to make that cache expire.
    std::chrono::steady_clock::time_point now{};

    // Counts every run of the fake tailscale program, cached answers excluded.
    int Runs() const { return static_cast<int>(runner.Calls().size()); }

    void Devices(const std::vector<std::string>& ips, const std::string& self = "100.64.0.1") {
        std::string peers;
        int i = 0;
        for (const auto& ip : ips) {
            if (!peers.empty()) peers += ",";
            peers += "\"k" + std::to_string(i++) + R"(":{"OS":"android","TailscaleIPs":[")" + ip +
                     "\"]}";
        }
        runner.On("tailscale", {"status", "--json"},
                  {R"({"BackendState":"Running","TailscaleIPs":[")" + self + R"("],"Peer":{)" +
                   peers + "}}"});
    }
};

// Answers by address: a status line, or no answer with a cause.
class FakeTransport : public support::CallTransport {
  public:
    // Keyed by host. A value is either the answer to return or the cause of a failure.
    std::map<std::string, util::Result<HttpAnswer>> answers;
    // Send takes this lock before touching requests, so overlapping sends cannot corrupt the list.
    std::mutex mutex;
    std::vector<std::string> requests;  // "METHOD url content-type body"

    util::Result<HttpAnswer> Send(const util::Context&, std::string_view method,
                                  const std::string& url, std::string_view body,
                                  std::string_view content_type) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::string(method) + " " + url + " " + std::string(content_type) + " " +
                           std::string(body));
        const std::string host = url.substr(7, url.find(':', 7) - 7);
        auto it = answers.find(host);
        // A host with nothing configured fails, so a request to an unexpected address shows up as
        // a failure.
        if (it == answers.end()) return util::Error("no answer configured");
        if (!it->second) {
            // The client's error form: method, quoted URL, cause.
            return it->second.error().Wrap(method == "POST" ? "Post \"" + url + "\""
                                                            : "Get \"" + url + "\"");
        }
        return it->second;
    }
};

struct Sender : ::testing::Test {
    FakeTailscale backend;
    tailscale::Client ts{backend.runner, [this] { return backend.now; }};
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::chrono::steady_clock::time_point now{};
    // The notifier uses the fixture's clock, not backend.now, so its device cache ages separately.
    RemoteNotifier notifier{{&ts, transport, [this] { return now; }}};
    util::Context context;

    void SetUp() override {
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
            unsetenv(name);
        }
    }
    // Clearing again on tear-down keeps setenv calls made in a test from reaching later tests.
    void TearDown() override { SetUp(); }
};

TEST_F(Sender, SendsOneBodyToEveryDeviceAndFillsHostIp) {
    backend.Devices({"100.64.0.2", "100.64.0.3"});
    transport->answers.insert_or_assign("100.64.0.2", HttpAnswer{200, "200 OK"});
    transport->answers.insert_or_assign("100.64.0.3", HttpAnswer{200, "200 OK"});
    Event event = NewEvent("claude", "stop", "T", "M");
    // Notify fills host_ip with the node's own address from the same status run.
    ASSERT_TRUE(notifier.Notify(context, event).Ok());
    EXPECT_EQ(event.host_ip, "100.64.0.1");
    const std::string body = MarshalEvent(event);
    // The requests are compared as a set because the order in which devices are reached is not
    // fixed.
    EXPECT_EQ(
        std::set<std::string>(transport->requests.begin(), transport->requests.end()),
        (std::set<std::string>{"POST http://100.64.0.2:19721/notify application/json " + body,
                               "POST http://100.64.0.3:19721/notify application/json " + body}));
    EXPECT_EQ(backend.Runs(), 1);  // address and devices from one run of the client
}

TEST_F(Sender, FailuresAreGatheredIntoOneError) {
    backend.Devices({"100.64.0.2", "100.64.0.3", "100.64.0.4", "100.64.0.5"});
    transport->answers.insert_or_assign("100.64.0.2", HttpAnswer{200, "200 OK"});
    transport->answers.insert_or_assign("100.64.0.3", util::Error("connect: connection refused"));
    Event event = NewEvent("claude", "stop", "T", "M");

    transport->answers.insert_or_assign("100.64.0.4", HttpAnswer{200, "200 OK"});
    transport->answers.insert_or_assign("100.64.0.5", HttpAnswer{200, "200 OK"});
    // One refused device gives a count of 1, then the host, then the transport's cause wrapped in
    // the "Post \"url\"" form.
    EXPECT_EQ(notifier.Notify(context, event).error().Message(),
              "notification failed for 1 device(s): 100.64.0.3: Post "
              "\"http://100.64.0.3:19721/notify\": connect: connection refused");

    // Only a 200 counts as delivered. The 204 here fails, which brings the count to 3 together
    // with the refusal and the 502.
    transport->answers.insert_or_assign("100.64.0.4", HttpAnswer{204, "204 No Content"});
    transport->answers.insert_or_assign("100.64.0.5", HttpAnswer{502, "502 Bad Gateway"});
    const std::string message = notifier.Notify(context, event).error().Message();
    EXPECT_EQ(message.rfind("notification failed for 3 device(s): ", 0), 0u) << message;
    EXPECT_NE(message.find("100.64.0.4: HTTP 204 No Content"), std::string::npos);
    EXPECT_NE(message.find("100.64.0.5: HTTP 502 Bad Gateway"), std::string::npos);
    // No proxy variable is set, so no hint is added.
    EXPECT_EQ(message.find("proxy"), std::string::npos);
}

TEST_F(Sender, ProxyHintOnlyFor502WithAProxyVariable) {
    backend.Devices({"100.64.0.2"});
    Event event = NewEvent("t", "e", "T", "M");
    // The lowercase https_proxy is enough to trigger the hint, and the hint's text names
    // HTTP_PROXY regardless of which variable was set.
    setenv("https_proxy", "http://proxy:3128", 1);
    transport->answers.insert_or_assign("100.64.0.2", HttpAnswer{502, "502 Bad Gateway"});
    EXPECT_EQ(
        notifier.Notify(context, event).error().Message(),
        "notification failed for 1 device(s): 100.64.0.2: HTTP 502 Bad Gateway; HTTP_PROXY "
        "detected, Tailscale 100.x.x.x is blocked by proxy, run: export no_proxy=100.0.0.0/8");
    // Only a 502 gets the hint. A 503 is reported with its status alone.
    transport->answers.insert_or_assign("100.64.0.2", HttpAnswer{503, "503 Service Unavailable"});
    EXPECT_EQ(notifier.Notify(context, event).error().Message(),
              "notification failed for 1 device(s): 100.64.0.2: HTTP 503 Service Unavailable");
    // A variable set to an empty value does not count as a proxy.
    setenv("https_proxy", "", 1);
    EXPECT_FALSE(HasProxyEnv());
    setenv("HTTP_PROXY", "x", 1);
    EXPECT_TRUE(HasProxyEnv());
}

TEST_F(Sender, NoDeviceSendsNothingButStillFillsHostIp) {
    backend.Devices({});
    Event event = NewEvent("t", "e", "T", "M");
    EXPECT_TRUE(notifier.Notify(context, event).Ok());
    EXPECT_EQ(event.host_ip, "100.64.0.1");
    EXPECT_TRUE(transport->requests.empty());
}

// Cancelling the caller's context ends the hanging status run. Notify still succeeds because there
// is no device to send to, and host_ip stays empty.
TEST_F(Sender, TheCallersContextEndsAHangingTailscale) {
    backend.runner.HangUntilCancelled("tailscale");
    Event event = NewEvent("t", "e", "T", "M");
    auto sent = std::async(std::launch::async, [&] { return notifier.Notify(context, event); });
    ASSERT_TRUE(backend.runner.WaitForCalls(1, 10s));
    context.Cancel();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sent.get().Ok());  // no address, no device: nothing to send
    EXPECT_EQ(event.host_ip, "");
    // The second lookup ran with the cancelled context and returned at once.
    EXPECT_EQ(backend.Runs(), 2);  // the device lookup ran again and ended at once
    EXPECT_TRUE(transport->requests.empty());

    util::Context cancelled;
    cancelled.Cancel();
    // A context that is already cancelled gives no devices.
    EXPECT_TRUE(notifier.GetAndroidDevices(&cancelled).empty());
}

// An empty result is not cached, so two lookups make two runs. A found device is kept until the
// notifier clock has moved 60s: at +59s no new run happens (count stays 3), and at +60s a fourth
// run follows.
TEST_F(Sender, DeviceCacheKeepsFoundDevicesForSixtySeconds) {
    backend.Devices({});
    EXPECT_TRUE(notifier.GetAndroidDevices().empty());
    backend.now += 10s;  // past the Tailscale cache too
    EXPECT_TRUE(notifier.GetAndroidDevices().empty());
    EXPECT_EQ(backend.Runs(), 2);  // nothing found is not remembered

    backend.Devices({"100.64.0.9"});
    backend.now += 10s;
    EXPECT_EQ(notifier.GetAndroidDevices(), std::vector<std::string>{"100.64.0.9"});
    backend.now += 10s;
    now += 59s;
    EXPECT_EQ(notifier.GetAndroidDevices(), std::vector<std::string>{"100.64.0.9"});
    EXPECT_EQ(backend.Runs(), 3);
    now += 1s;
    notifier.GetAndroidDevices();
    EXPECT_EQ(backend.Runs(), 4);
}

TEST_F(Sender, PingAll) {
    // An empty address list gives an empty map without sending anything.
    EXPECT_TRUE(notifier.PingAddresses(context, {}).empty());
    transport->answers.insert_or_assign("100.64.0.2", HttpAnswer{200, "200 OK"});
    transport->answers.insert_or_assign("100.64.0.3", HttpAnswer{404, "404 Not Found"});
    auto results =
        notifier.PingAddresses(context, {"100.64.0.2", "100.64.0.3", "100.64.0.4", "100.64.0.2"});
    // Duplicate addresses collapse into one map entry, but each occurrence is still pinged. A
    // non-200 answer and a host with no answer both count as false.
    EXPECT_EQ(results, (std::map<std::string, bool>{
                           {"100.64.0.2", true}, {"100.64.0.3", false}, {"100.64.0.4", false}}));
    // A GET has an empty content type and body, which leaves two trailing spaces in the recorded
    // line.
    EXPECT_EQ(std::count(transport->requests.begin(), transport->requests.end(),
                         "GET http://100.64.0.2:19721/ping  "),
              2);
}

TEST(Remote, UrlOnThePhonesPort) {
    EXPECT_EQ(BuildUrl("100.101.102.103", "/notify"), "http://100.101.102.103:19721/notify");
}

}  // namespace
}  // namespace notify
