/*
 * Tests tailscale::Client against a FakeRunner that plays `tailscale status --json`, with a clock
 * the test moves forward. The cases cover peer sorting and filtering, the five-second sharing of a
 * good run, and that failed or cancelled runs are not kept. They also check the status and error
 * messages for each backend state, a missing program, bad JSON, and the name, help and Ipv4
 * helpers.
 */
#include "tailscale/tailscale.hpp"

#include "support/fake_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace tailscale {
namespace {

using namespace std::chrono_literals;

// The `tailscale` program, played by the shared fake runner; the clock is the test's own.
struct FakeBackend {
    support::FakeRunner runner;
    // Starts at the epoch; tests advance it to age the shared run.
    std::chrono::steady_clock::time_point now{};

    // Installs the program (if it was not) with `text` as the answer of status --json.
    void Output(std::string_view text) {
        runner.On("tailscale", {"status", "--json"}, {std::string(text)});
    }
    void Fail(std::string stderr_text, int exit_code) {
        runner.On("tailscale", {"status", "--json"}, {"", std::move(stderr_text), exit_code});
    }
    // Every logged call is one run of status --json.
    int Runs() const { return static_cast<int>(runner.Calls().size()); }
    tailscale::Client::Clock Clock() {
        // Captures this, so the client sees now as it changes; the backend must outlive the
        // client, as the declaration order in each test ensures.
        return [this] { return now; };
    }
};

// Holds what the tests rely on: a peer with only IPv6, an "Android" OS, a null peer, DNS names
// ending in one or two dots, a peer without DNSName, and a Self object unrelated to the checks.
constexpr std::string_view kRunning = R"({
  "BackendState": "Running",
  "TailscaleIPs": ["fd7a:115c:a1e0::1", "100.64.0.1"],
  "Peer": {
    "nodekey:1": {"HostName": "beta", "DNSName": "beta.tail.ts.net.", "OS": "android",
                  "Online": true, "TailscaleIPs": ["100.64.0.2", "fd7a::2"]},
    "nodekey:2": {"HostName": "Alpha", "DNSName": "alpha.tail.ts.net..", "OS": "linux",
                  "Online": false, "TailscaleIPs": ["100.64.0.3"]},
    "nodekey:3": {"HostName": "alpha", "DNSName": "pc", "OS": "android", "Online": false,
                  "TailscaleIPs": ["100.64.0.4"]},
    "nodekey:4": {"HostName": "v6only", "OS": "android", "Online": true,
                  "TailscaleIPs": ["fd7a::5"]},
    "nodekey:5": {"HostName": "caps", "OS": "Android", "Online": true,
                  "TailscaleIPs": ["100.64.0.6"]},
    "nodekey:6": null
  },
  "Self": {"ignored": [1, 2, 3]}
})";

TEST(Tailscale, PeersAreSortedOnlineFirstThenByHostNameBytes) {
    FakeBackend backend;
    backend.Output(kRunning);
    Client client(backend.runner, backend.Clock());
    auto peers = client.GetPeers();
    ASSERT_TRUE(peers.Ok()) << peers.error().Message();
    std::vector<std::string> order;
    for (const Peer& p : *peers) order.push_back(p.host_name + "|" + p.dns_name + "|" + p.ip);
    // Online before offline, then by bytes, so "Alpha" (0x41) precedes "alpha" (0x61); one
    // trailing dot is cut from DNS names, the IP is the first IPv4, and v6only and the null peer
    // are left out.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "beta|beta.tail.ts.net|100.64.0.2", "caps||100.64.0.6",
                         "Alpha|alpha.tail.ts.net.|100.64.0.3", "alpha|pc|100.64.0.4"}));
    EXPECT_EQ((*peers)[0].os, "android");
    EXPECT_TRUE((*peers)[0].online);
}

TEST(Tailscale, AndroidPeersIgnoreOnlineAndNeedExactOsAndIpv4) {
    FakeBackend backend;
    backend.Output(kRunning);
    Client client(backend.runner, backend.Clock());
    auto android = client.GetAndroidPeers();
    // Sorted because only the set is checked; beta and alpha/pc qualify whatever Online says, caps
    // fails the exact "android", and v6only has no IPv4.
    std::sort(android.begin(), android.end());
    EXPECT_EQ(android, (std::vector<std::string>{"100.64.0.2", "100.64.0.4"}));
    // The client's own address is the first IPv4 of the top-level TailscaleIPs, skipping fd7a::1.
    EXPECT_EQ(*client.GetIp(), "100.64.0.1");
    EXPECT_EQ(backend.Runs(), 1);
}

TEST(Tailscale, OneRunIsSharedForFiveSecondsAndFailuresAreNotCached) {
    FakeBackend backend;
    backend.Output(kRunning);
    Client client(backend.runner, backend.Clock());
    ASSERT_TRUE(client.GetIp().Ok());
    backend.now += 4999ms;
    client.GetAndroidPeers();
    EXPECT_EQ(backend.Runs(), 1);
    backend.now += 1ms;  // exactly 5 s old: stale
    backend.Fail("not running", 1);
    // Failures are not kept: GetIp makes run 2 and GetStatus run 3, and only GetIp adds the
    // "tailscale is not running: " prefix.
    EXPECT_EQ(client.GetIp().error().Message(),
              "tailscale is not running: exit status 1: not running");
    EXPECT_EQ(client.GetStatus().error.error().Message(), "exit status 1: not running");
    EXPECT_EQ(backend.Runs(), 3);
    backend.Output(kRunning);
    // A good run is kept again, so GetPeers after GetStatus makes no fifth run.
    EXPECT_EQ(client.GetStatus().status, BackendState::kConnected);
    (void)client.GetPeers();
    EXPECT_EQ(backend.Runs(), 4);
}

TEST(Tailscale, TheCallersContextEndsAHangingRunThatIsNotCached) {
    support::FakeRunner runner;
    runner.HangUntilCancelled("tailscale");
    Client client(runner);
    util::Context context;
    // GetIp blocks on the hanging run in another thread; WaitForCalls makes sure that run started
    // before the cancel.
    auto ip = std::async(std::launch::async, [&] { return client.GetIp(&context); });
    ASSERT_TRUE(runner.WaitForCalls(1, 10s));
    context.Cancel();
    ASSERT_EQ(ip.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ip.get().error().Message(), "tailscale is not running: context canceled");

    // The context is already cancelled, yet each call still starts a run, four in all, because a
    // cancelled one is not kept; GetAndroidPeers turns the error into an empty list.
    EXPECT_EQ(client.GetStatus(&context).error.error().Message(), "context canceled");
    EXPECT_EQ(client.GetPeers(&context).error().Message(),
              "tailscale is not running: context canceled");
    EXPECT_TRUE(client.GetAndroidPeers(&context).empty());
    EXPECT_EQ(runner.Calls().size(), 4u);
}

TEST(Tailscale, CallersOneAfterAnotherShareOneRun) {
    FakeBackend backend;
    backend.Output(kRunning);
    Client client(backend.runner, backend.Clock());
    // The clock never moves, so all eight calls share the first run.
    for (int i = 0; i < 8; ++i) client.GetAndroidPeers();
    EXPECT_EQ(backend.Runs(), 1);
}

struct StateCase {
    std::string document;
    BackendState status;
    std::string status_error;
    std::string ip_error;
};

TEST(Tailscale, StatesOfTheClient) {
    // Only Running with an IPv4 address is connected; the value is compared exactly, so "running"
    // is unknown while the lower-case key is still read, and the GetIp messages show the state in
    // lower case.
    const std::vector<StateCase> cases = {
        {R"({"BackendState":"Running","TailscaleIPs":["100.1.2.3"]})", BackendState::kConnected, "",
         ""},
        {R"({"BackendState":"Running","TailscaleIPs":["fd7a::1"]})", BackendState::kNoIp,
         "tailscale has no IPv4 address",
         "no tailscale IPv4 address obtained (possibly not logged in)"},
        {R"({"BackendState":"Running","TailscaleIPs":null})", BackendState::kNoIp,
         "tailscale has no IPv4 address",
         "no tailscale IPv4 address obtained (possibly not logged in)"},
        {R"({"BackendState":"Stopped"})", BackendState::kStopped, "tailscale service is stopped",
         "tailscale service is stopped"},
        {R"({"BackendState":"NeedsLogin"})", BackendState::kNotLoggedIn,
         "tailscale is not logged in", "tailscale service is needslogin"},
        {R"({"BackendState":"Starting"})", BackendState::kUnknown, "tailscale state: Starting",
         "tailscale service is starting"},
        {R"({"backendstate":"running","TailscaleIPs":["100.1.2.3"]})", BackendState::kUnknown,
         "tailscale state: running", "tailscale service is running"},
        {R"({})", BackendState::kUnknown, "tailscale state: ", "tailscale service is "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        FakeBackend backend;
        backend.Output(c.document);
        Client client(backend.runner, backend.Clock());
        StatusReport report = client.GetStatus();
        EXPECT_EQ(report.status, c.status);
        auto ip = client.GetIp();
        if (c.status == BackendState::kConnected) {
            EXPECT_TRUE(report.error.Ok());
            EXPECT_EQ(report.ip, "100.1.2.3");
            EXPECT_EQ(*ip, "100.1.2.3");
        } else {
            EXPECT_EQ(report.ip, "");
            EXPECT_EQ(report.error.error().Message(), c.status_error);
            EXPECT_EQ(ip.error().Message(), c.ip_error);
        }
    }
}

TEST(Tailscale, NotInstalledAndUndecodableOutput) {
    FakeBackend backend;
    Client client(backend.runner, backend.Clock());
    // With no program installed nothing runs: every call fails or is empty, and Runs stays 0.
    EXPECT_EQ(client.GetIp().error().Message(), "tailscale is not installed");
    EXPECT_EQ(client.GetPeers().error().Message(), "tailscale is not installed");
    EXPECT_EQ(client.GetStatus().status, BackendState::kNotInstalled);
    EXPECT_TRUE(client.GetAndroidPeers().empty());
    EXPECT_EQ(backend.Runs(), 0);

    backend.Output("this is not json");
    const std::string message = client.GetIp().error().Message();
    // rfind at position 0 tests for a prefix, as the rest of the parse message is not fixed.
    EXPECT_EQ(message.rfind("tailscale is not running: failed to parse tailscale status: ", 0), 0u)
        << message;
    EXPECT_TRUE(client.GetAndroidPeers().empty());

    // An Online value of the wrong type fails the whole peer list.
    backend.Output(R"({"BackendState":"Running","Peer":{"k":{"Online":"yes"}}})");
    EXPECT_FALSE(client.GetPeers().Ok());
}

TEST(Tailscale, DocumentWithoutPeersHasNone) {
    FakeBackend backend;
    // A null Peer gives an empty list, not an error.
    backend.Output(R"({"BackendState":"Running","TailscaleIPs":["100.1.2.3"],"Peer":null})");
    Client client(backend.runner, backend.Clock());
    EXPECT_TRUE(client.GetPeers()->empty());
    EXPECT_TRUE(client.GetAndroidPeers().empty());
}

TEST(Tailscale, NamesAndHelp) {
    EXPECT_EQ(BackendStateName(BackendState::kNotLoggedIn), "not_logged_in");
    EXPECT_EQ(BackendStateName(BackendState::kNoIp), "no_ip");
    // The install command depends on the OS name, while the stopped and unknown states get
    // "tailscale up".
    EXPECT_EQ(GetHelpFor("darwin", BackendState::kNotInstalled), "brew install tailscale");
    EXPECT_EQ(GetHelpFor("freebsd", BackendState::kNotInstalled), "pkg install tailscale");
    EXPECT_EQ(GetHelpFor("darwin", BackendState::kStopped), "tailscale up");
    EXPECT_EQ(GetHelpFor("linux", BackendState::kUnknown), "tailscale up");
    // An IPv4-mapped IPv6 address does not count as IPv4.
    EXPECT_EQ(Ipv4({"fd7a::1", "::ffff:1.2.3.4"}), "");
    EXPECT_EQ(Ipv4({}), "");
}

}  // namespace
}  // namespace tailscale
