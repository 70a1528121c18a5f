#include "tailscale/tailscale.hpp"

#include "support/fake_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace tailscale {
namespace {

using namespace std::chrono_literals;

// The `tailscale` program, played by the shared fake runner; the clock is the test's own.
struct FakeBackend {
    support::FakeRunner runner;
    std::chrono::steady_clock::time_point now{};

    // Installs the program (if it was not) with `text` as the answer of status --json.
    void output(std::string_view text) {
        runner.on("tailscale", {"status", "--json"}, {std::string(text)});
    }
    void fail(std::string stderr_text, int exit_code) {
        runner.on("tailscale", {"status", "--json"}, {"", std::move(stderr_text), exit_code});
    }
    int runs() const { return static_cast<int>(runner.calls().size()); }
    tailscale::Client::Clock clock() {
        return [this] { return now; };
    }
};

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
    backend.output(kRunning);
    Client client(backend.runner, backend.clock());
    auto peers = client.GetPeers();
    ASSERT_TRUE(peers.ok()) << peers.error().message();
    std::vector<std::string> order;
    for (const Peer& p : *peers) order.push_back(p.HostName + "|" + p.DNSName + "|" + p.IP);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "beta|beta.tail.ts.net|100.64.0.2", "caps||100.64.0.6",
                         "Alpha|alpha.tail.ts.net.|100.64.0.3", "alpha|pc|100.64.0.4"}));
    EXPECT_EQ((*peers)[0].OS, "android");
    EXPECT_TRUE((*peers)[0].Online);
}

TEST(Tailscale, AndroidPeersIgnoreOnlineAndNeedExactOSAndIPv4) {
    FakeBackend backend;
    backend.output(kRunning);
    Client client(backend.runner, backend.clock());
    auto android = client.GetAndroidPeers();
    std::sort(android.begin(), android.end());
    EXPECT_EQ(android, (std::vector<std::string>{"100.64.0.2", "100.64.0.4"}));
    EXPECT_EQ(*client.GetIP(), "100.64.0.1");
    EXPECT_EQ(backend.runs(), 1);
}

TEST(Tailscale, OneRunIsSharedForFiveSecondsAndFailuresAreNotCached) {
    FakeBackend backend;
    backend.output(kRunning);
    Client client(backend.runner, backend.clock());
    ASSERT_TRUE(client.GetIP().ok());
    backend.now += 4999ms;
    client.GetAndroidPeers();
    EXPECT_EQ(backend.runs(), 1);
    backend.now += 1ms;  // exactly 5 s old: stale
    backend.fail("not running", 1);
    EXPECT_EQ(client.GetIP().error().message(),
              "tailscale is not running: exit status 1: not running");
    EXPECT_EQ(client.GetStatus().error.error().message(), "exit status 1: not running");
    EXPECT_EQ(backend.runs(), 3);
    backend.output(kRunning);
    EXPECT_EQ(client.GetStatus().status, Status::Connected);
    (void)client.GetPeers();
    EXPECT_EQ(backend.runs(), 4);
}

TEST(Tailscale, TheCallersContextEndsAHangingRunThatIsNotCached) {
    support::FakeRunner runner;
    runner.hangUntilCancelled("tailscale");
    Client client(runner);
    util::Context context;
    auto ip = std::async(std::launch::async, [&] { return client.GetIP(&context); });
    ASSERT_TRUE(runner.waitForCalls(1, 10s));
    context.cancel();
    ASSERT_EQ(ip.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ip.get().error().message(), "tailscale is not running: context canceled");

    EXPECT_EQ(client.GetStatus(&context).error.error().message(), "context canceled");
    EXPECT_EQ(client.GetPeers(&context).error().message(),
              "tailscale is not running: context canceled");
    EXPECT_TRUE(client.GetAndroidPeers(&context).empty());
    EXPECT_EQ(runner.calls().size(), 4u);
}

TEST(Tailscale, ConcurrentCallersShareOneRun) {
    FakeBackend backend;
    backend.output(kRunning);
    Client client(backend.runner, backend.clock());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { client.GetAndroidPeers(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(backend.runs(), 1);
}

struct StateCase {
    std::string document;
    Status status;
    std::string status_error;
    std::string ip_error;
};

TEST(Tailscale, StatesOfTheClient) {
    const std::vector<StateCase> cases = {
        {R"({"BackendState":"Running","TailscaleIPs":["100.1.2.3"]})", Status::Connected, "", ""},
        {R"({"BackendState":"Running","TailscaleIPs":["fd7a::1"]})", Status::NoIP,
         "tailscale has no IPv4 address",
         "no tailscale IPv4 address obtained (possibly not logged in)"},
        {R"({"BackendState":"Running","TailscaleIPs":null})", Status::NoIP,
         "tailscale has no IPv4 address",
         "no tailscale IPv4 address obtained (possibly not logged in)"},
        {R"({"BackendState":"Stopped"})", Status::Stopped, "tailscale service is stopped",
         "tailscale service is stopped"},
        {R"({"BackendState":"NeedsLogin"})", Status::NotLoggedIn, "tailscale is not logged in",
         "tailscale service is needslogin"},
        {R"({"BackendState":"Starting"})", Status::Unknown, "tailscale state: Starting",
         "tailscale service is starting"},
        {R"({"backendstate":"running","TailscaleIPs":["100.1.2.3"]})", Status::Unknown,
         "tailscale state: running", "tailscale service is running"},
        {R"({})", Status::Unknown, "tailscale state: ", "tailscale service is "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        FakeBackend backend;
        backend.output(c.document);
        Client client(backend.runner, backend.clock());
        StatusReport report = client.GetStatus();
        EXPECT_EQ(report.status, c.status);
        auto ip = client.GetIP();
        if (c.status == Status::Connected) {
            EXPECT_TRUE(report.error.ok());
            EXPECT_EQ(report.ip, "100.1.2.3");
            EXPECT_EQ(*ip, "100.1.2.3");
        } else {
            EXPECT_EQ(report.ip, "");
            EXPECT_EQ(report.error.error().message(), c.status_error);
            EXPECT_EQ(ip.error().message(), c.ip_error);
        }
    }
}

TEST(Tailscale, NotInstalledAndUndecodableOutput) {
    FakeBackend backend;
    Client client(backend.runner, backend.clock());
    EXPECT_EQ(client.GetIP().error().message(), "tailscale is not installed");
    EXPECT_EQ(client.GetPeers().error().message(), "tailscale is not installed");
    EXPECT_EQ(client.GetStatus().status, Status::NotInstalled);
    EXPECT_TRUE(client.GetAndroidPeers().empty());
    EXPECT_EQ(backend.runs(), 0);

    backend.output("this is not json");
    const std::string message = client.GetIP().error().message();
    EXPECT_EQ(message.rfind("tailscale is not running: failed to parse tailscale status: ", 0), 0u)
        << message;
    EXPECT_TRUE(client.GetAndroidPeers().empty());

    backend.output(R"({"BackendState":"Running","Peer":{"k":{"Online":"yes"}}})");
    EXPECT_FALSE(client.GetPeers().ok());
}

TEST(Tailscale, DocumentWithoutPeersHasNone) {
    FakeBackend backend;
    backend.output(R"({"BackendState":"Running","TailscaleIPs":["100.1.2.3"],"Peer":null})");
    Client client(backend.runner, backend.clock());
    EXPECT_TRUE(client.GetPeers()->empty());
    EXPECT_TRUE(client.GetAndroidPeers().empty());
}

TEST(Tailscale, NamesAndHelp) {
    EXPECT_EQ(StatusName(Status::NotLoggedIn), "not_logged_in");
    EXPECT_EQ(StatusName(Status::NoIP), "no_ip");
    EXPECT_EQ(GetHelpFor("darwin", Status::NotInstalled), "brew install tailscale");
    EXPECT_EQ(GetHelpFor("freebsd", Status::NotInstalled), "pkg install tailscale");
    EXPECT_EQ(GetHelpFor("darwin", Status::Stopped), "tailscale up");
    EXPECT_EQ(GetHelpFor("linux", Status::Unknown), "tailscale up");
    EXPECT_EQ(ipv4({"fd7a::1", "::ffff:1.2.3.4"}), "");
    EXPECT_EQ(ipv4({}), "");
}

}  // namespace
}  // namespace tailscale
