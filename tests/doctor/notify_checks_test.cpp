/*
 * Tests two checks: one that flags deprecated notification fields in config.json, and a remote
 * check that probes the Android peers listed in Tailscale status and sends them a test
 * notification. The remote tests connect a FakeRunner-backed tailscale::Client and a shared Phones
 * transport to a RemoteNotifier. Phones records every GET probe and POST notification, so the
 * tests can assert which requests happened after which results, alongside the CheckResult and the
 * printed text.
 */
#include "doctor/notify_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "doctor/doctor_test_util.hpp"
#include "notify/remote.hpp"
#include "support/fake_runner.hpp"
#include "tailscale/tailscale.hpp"

namespace doctor {
namespace {

// The cases map out what counts as deprecated. Only an object-valued "notify" with the lowercase
// keys enabled, remote_notification or alerts warns. "Enabled" with a capital E does not. Roots
// that are not JSON, or are an array, give "Config loaded" rather than "Config is current". The
// message lists the fields in a fixed order, not in file order.
TEST_F(ConfigFiles, DeprecatedNotificationSettings) {
    auto check = NewConfigNotifyCheck(MakeEnvironment());
    EXPECT_EQ(check->Run().message, "No config file (using defaults)");
    const struct {
        const char* text;
        CheckStatus status;
        const char* message;
    } cases[] = {
        {"not json", CheckStatus::kOk, "Config loaded"},
        {"[1]", CheckStatus::kOk, "Config loaded"},
        {"null", CheckStatus::kOk, "Config is current"},
        {R"({"notify": "on"})", CheckStatus::kOk, "Config is current"},
        {R"({"notify": []})", CheckStatus::kOk, "Config is current"},
        {R"({"notify": {}})", CheckStatus::kOk, "Config is current"},
        {R"({"notify": {"Enabled": true}})", CheckStatus::kOk, "Config is current"},
        {R"({"notify": {"alerts": null, "remote_notification": 1, "enabled": false}})",
         CheckStatus::kWarning, "Deprecated fields: enabled, remote_notification, alerts"},
    };
    for (const auto& c : cases) {
        Write(c.text);
        const CheckResult result = check->Run();
        EXPECT_EQ(result.status, c.status) << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
        // Being fixable goes with being a warning, case by case.
        EXPECT_EQ(result.fixable, c.status == CheckStatus::kWarning) << c.text;
    }

    // The repair saves the record, which has no "notify".
    Write(R"({"pc_info": {"hostname": "mac", "ssh_port": 22}, "notify": {"enabled": true}})");
    // Fix loads the config into the record and saves it back. The notify block vanishes while
    // pc_info stays.
    ASSERT_TRUE(check->Fix());
    EXPECT_EQ(sandbox.ReadFile(path).find("notify"), std::string::npos);
    EXPECT_EQ(check->Run().message, "Config is current");

    // A record that does not load is left as it is.
    const std::string wrong_type = R"({"pc_info": {"ssh_port": "22"}, "notify": {"alerts": 1}})";
    // ssh_port as a string makes the load fail. Fix then reports failure, and the file stays
    // byte-for-byte the same.
    Write(wrong_type);
    EXPECT_EQ(check->Run().status, CheckStatus::kWarning);
    EXPECT_FALSE(check->Fix());
    EXPECT_EQ(sandbox.ReadFile(path), wrong_type);
}

// The fixture shares one runner, one Tailscale client and one Phones object across calls. Each
// Remote() builds a new notifier over them, so phones->requests accumulates within a test.
struct Notifications : ::testing::Test {
    support::FakeRunner runner;
    tailscale::Client ts{runner};
    std::shared_ptr<Phones> phones = std::make_shared<Phones>();
    std::string printed;
    config::Config settings;

    // Each address becomes an android peer keyed by its index. For example, {"a","b"} gives
    // "k0":{...["a"]},"k1":{...["b"]} inside a Running status.
    static std::string StatusWith(const std::vector<std::string>& ips) {
        std::string peers;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            peers += (i ? "," : "") + std::string("\"k") + std::to_string(i) +
                     R"(":{"OS":"android","TailscaleIPs":[")" + ips[i] + "\"]}";
        }
        return R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1"],"Peer":{)" + peers + "}}";
    }
    void Devices(const std::vector<std::string>& ips) {
        runner.On("tailscale", {"status", "--json"}, {.out = StatusWith(ips)});
    }
    Environment MakeEnvironment() {
        return {.runner = &runner, .tailscale = &ts, .out = [this](std::string_view text) {
                    printed += text;
                }};
    }
    CheckResult Remote() {
        auto notifier = std::make_shared<notify::RemoteNotifier>(
            notify::RemoteNotifier::Options{&ts, phones, {}});
        return NewRemoteNotifyCheck(settings, MakeEnvironment(), notifier)->Run();
    }
};

// With no Android peers, the check warns and makes no HTTP request at all.
TEST_F(Notifications, RemoteCheckCountsReachablePhones) {
    Devices({});
    CheckResult result = Remote();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "No Android devices found in Tailscale network");
    EXPECT_TRUE(phones->requests.empty());
}

TEST_F(Notifications, RemoteCheckSendsToEveryPhoneWhenOneAnswers) {
    Devices({"100.64.0.2", "100.64.0.3"});
    phones->codes["100.64.0.2"] = 200;
    const CheckResult result = Remote();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message,
              "1 device(s) reachable, 1 unreachable\n      Hint: Make sure Vopsel app is running "
              "on your Android device and connected to Tailscale.");
    EXPECT_FALSE(result.fixable);
    EXPECT_EQ(printed,
              "  Warning: Failed to send test notification: notification failed for 1 "
              "device(s): 100.64.0.3: Post \"http://100.64.0.3:19721/notify\": connection "
              "refused\n");
    // The requests are sorted so the assertion does not depend on the order in which the probes
    // and posts reached the transport.
    std::vector<std::string> sent = phones->requests;
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "GET http://100.64.0.2:19721/ping", "GET http://100.64.0.3:19721/ping",
                  "POST http://100.64.0.2:19721/notify", "POST http://100.64.0.3:19721/notify"}));
}

// When no phone answers, the result is an error, no POST is made and nothing is printed. When both
// answer, the result is OK and a success line is printed.
TEST_F(Notifications, RemoteCheckWithAllOrNoPhonesAnswering) {
    Devices({"100.64.0.2", "100.64.0.3"});
    CheckResult result = Remote();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_TRUE(result.message.starts_with("0 device(s) reachable, 2 unreachable\n"))
        << result.message;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(phones->requests.size(), 2u);  // the probes only

    phones->codes = {{"100.64.0.2", 200}, {"100.64.0.3", 200}};
    result = Remote();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "2 device(s) reachable");
    EXPECT_EQ(printed, "  Test notification sent to 2 device(s)\n");
}

// An interrupt while the phones are probed ends the check there: no test notification goes
// out after it, the Tailscale client is not asked again, and nothing is printed.
TEST_F(Notifications, RemoteCheckSendsNothingAfterAnInterrupt) {
    // on_probe cancels the command context from inside the first GET. The assertions show only
    // that ping was sent, and tailscale status was run once.
    util::Context command;
    Devices({"100.64.0.2"});
    phones->codes["100.64.0.2"] = 200;
    phones->on_probe = [&] { command.Cancel(); };
    Environment interrupted = MakeEnvironment();
    interrupted.context = &command;
    auto notifier =
        std::make_shared<notify::RemoteNotifier>(notify::RemoteNotifier::Options{&ts, phones, {}});

    (void)NewRemoteNotifyCheck(settings, interrupted, notifier)->Run();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(phones->requests, std::vector<std::string>{"GET http://100.64.0.2:19721/ping"});
    EXPECT_EQ(runner.Calls(), std::vector<std::string>{"tailscale status --json"});
}

}  // namespace
}  // namespace doctor
