#include "doctor/doctor.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "doctor/local_checks.hpp"
#include "doctor/notify_checks.hpp"
#include "support/call_transport.hpp"
#include "support/fake_runner.hpp"
#include "support/sandbox.hpp"
#include "tailscale/tailscale.hpp"

namespace doctor {
namespace {

using namespace std::chrono_literals;

// A check that reports a scripted result and counts its repairs.
class FakeCheck : public Check {
  public:
    FakeCheck(std::string name, CheckStatus status, std::optional<std::string> fix_error = {})
        : name_(std::move(name)), status_(status), fix_error_(std::move(fix_error)) {}
    util::Status Fix() override {
        ++fixes;
        if (fix_error_) return util::Error(*fix_error_);
        return util::Ok();
    }
    std::string Name() const override { return name_; }
    CheckResult Run() override {
        ++runs;
        if (interrupts != nullptr) interrupts->Cancel();
        return {.name = name_, .status = status_, .message = "m", .fixable = true};
    }
    int runs = 0;
    int fixes = 0;
    // A signal that comes while the check runs.
    const util::Context* interrupts = nullptr;

  private:
    std::string name_;
    CheckStatus status_;
    std::optional<std::string> fix_error_;
};

TEST(DoctorRunner, RunsInOrderAndKeepsTheFirstReports) {
    Doctor doctor(config::DefaultConfig(), {});
    auto a = std::make_unique<FakeCheck>("A", CheckStatus::kWarning);
    auto b = std::make_unique<FakeCheck>("B", CheckStatus::kError, "no way");
    auto b2 = std::make_unique<FakeCheck>("B", CheckStatus::kOk);
    FakeCheck* first_b = b.get();
    FakeCheck* second_b = b2.get();
    doctor.AddCheck(std::move(a));
    doctor.AddCheck(std::move(b));
    doctor.AddCheck(std::move(b2));

    std::vector<std::string> events;
    const auto results = doctor.RunSequential(
        [&](const std::string& name) { events.push_back("progress " + name); },
        [&](CheckResult result) {
            events.push_back("result " + result.name);
            const util::Status fixed = doctor.Fix(result);
            events.push_back(fixed ? "fixed " + std::to_string(result.fixed)
                                   : "failed " + result.fix_status.error().Message());
        });
    EXPECT_EQ(events, (std::vector<std::string>{"progress A", "result A", "fixed 1", "progress B",
                                                "result B", "failed no way", "progress B",
                                                "result B", "failed no way"}));
    // The copies were repaired, the list was not; a name shared by two checks repairs with
    // the first of them only.
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u);
    EXPECT_FALSE((*results)[0].fixed);
    EXPECT_TRUE((*results)[1].fix_status.Ok());
    EXPECT_EQ(first_b->fixes, 2);
    EXPECT_EQ(second_b->fixes, 0);

    CheckResult unknown{.name = "No \"such\" \\ check"};
    const util::Status missing = doctor.Fix(unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), R"(check "No \"such\" \\ check" not found)");
    EXPECT_TRUE(unknown.fix_status.Ok());
    EXPECT_FALSE(unknown.fixed);
}

// A signal ends the run where it comes: the check under way is not reported, and no later
// check runs, whether it came during a check or while a result was handled (at a prompt).
TEST(DoctorRunner, ACancellationEndsTheRun) {
    for (const bool during_check : {true, false}) {
        SCOPED_TRACE(during_check);
        const util::Context context;
        Doctor doctor(config::DefaultConfig(), {.context = &context});
        auto a = std::make_unique<FakeCheck>("A", CheckStatus::kWarning);
        auto b = std::make_unique<FakeCheck>("B", CheckStatus::kWarning);
        FakeCheck* later = b.get();
        if (during_check) a->interrupts = &context;
        doctor.AddCheck(std::move(a));
        doctor.AddCheck(std::move(b));
        std::vector<std::string> events;
        const auto results = doctor.RunSequential(
            [&](const std::string& name) { events.push_back("progress " + name); },
            [&](const CheckResult& result) {
                events.push_back("result " + result.name);
                context.Cancel();
            });
        EXPECT_FALSE(results);
        const std::vector<std::string> expected =
            during_check ? std::vector<std::string>{"progress A"}
                         : std::vector<std::string>{"progress A", "result A"};
        EXPECT_EQ(events, expected);
        EXPECT_EQ(later->runs, 0);
    }
}

TEST(DoctorChecks, SshVersionText) {
    const struct {
        const char* stderr_text;
        const char* version;
    } cases[] = {
        {"OpenSSH_9.6p1, LibreSSL 3.3.6\n", "9.6p1"},
        {"  OpenSSH_for_Windows_8.1p1, LibreSSL 3.0.2", "for_Windows_8.1p1"},
        {",OpenSSH_9.6p1", ",OpenSSH_9.6p1"},
        {"OpenSSH_", ""},
        {"Sun_SSH_1.1", "Sun_SSH_1.1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSshVersion(c.stderr_text), c.version) << c.stderr_text;
}

TEST(DoctorChecks, PermissionText) {
    EXPECT_EQ(PermissionString(0644), "-rw-r--r--");
    EXPECT_EQ(PermissionString(0000), "----------");
    EXPECT_EQ(PermissionString(0751), "-rwxr-x--x");
}

struct SshCheck : ::testing::Test {
    support::FakeRunner runner;
    std::vector<int> probed;
    bool listening = true;
    Environment MakeEnvironment() {
        return {.runner = &runner,
                .probes = {.check_tcp_port =
                               [this](const std::string& host, int port,
                                      std::chrono::milliseconds timeout) {
                                   EXPECT_EQ(host, "127.0.0.1");
                                   EXPECT_EQ(timeout, 2s);
                                   probed.push_back(port);
                                   return listening;
                               }},
                .username = [] { return std::string("sys"); }};
    }
    CheckResult Run(std::int64_t port, std::string user = "alice") {
        config::Config settings;
        settings.pc_info.ssh_port = port;
        settings.pc_info.ssh_username = std::move(user);
        return NewSshCheck(settings, MakeEnvironment())->Run();
    }
};

TEST_F(SshCheck, DownPortComesFirst) {
    listening = false;
    runner.Program("tmux");
    const CheckResult result = Run(0);
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "SSH service not running on port 22");
    EXPECT_EQ(probed, std::vector<int>{22});
    EXPECT_TRUE(runner.Calls().empty());
    EXPECT_EQ(Run(70000).message, "SSH service not running on port 70000");
    EXPECT_EQ(probed.size(), 1u);
}

TEST_F(SshCheck, TmuxMissingAfterTheSshProbe) {
    runner.On("ssh", {"-V"}, {.err = "OpenSSH_9.6p1, LibreSSL 3.3.6", .exit_code = 0});
    const CheckResult result = Run(2222);
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "tmux not installed");
    EXPECT_FALSE(result.fixable);
    EXPECT_EQ(runner.Calls(), std::vector<std::string>{"ssh -V"});
}

TEST_F(SshCheck, MessageWithAndWithoutVersions) {
    runner.On("ssh", {"-V"}, {.err = "OpenSSH_9.6p1, LibreSSL 3.3.6", .exit_code = 255});
    runner.On("tmux", {"-V"}, {.out = "tmux 3.4\n"});
    EXPECT_EQ(Run(22).message, "Port: 22, User: alice | 9.6p1, tmux 3.4");
    EXPECT_EQ(Run(22, "").message, "Port: 22, User: sys | 9.6p1, tmux 3.4");

    support::FakeRunner bare;
    bare.On("tmux", {"-V"}, {.exit_code = 1});
    Environment e = MakeEnvironment();
    e.runner = &bare;
    config::Config settings;
    settings.pc_info.ssh_port = 22;
    settings.pc_info.ssh_username = "bob";
    const CheckResult result = NewSshCheck(settings, e)->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Port: 22, User: bob");
}

TEST(DoctorChecks, Tailscale) {
    support::FakeRunner missing;
    tailscale::Client none(missing);
    CheckResult result = NewTailscaleCheck({.runner = &missing, .tailscale = &none})->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "Tailscale is not installed");

    support::FakeRunner stopped;
    stopped.On("tailscale", {"status", "--json"}, {.out = R"({"BackendState":"Stopped"})"});
    tailscale::Client off(stopped);
    result = NewTailscaleCheck({.runner = &stopped, .tailscale = &off})->Run();
    EXPECT_EQ(result.message, "Tailscale: tailscale service is stopped");

    support::FakeRunner running;
    running.On("tailscale", {"status", "--json"},
               {.out = R"({"BackendState":"Running","TailscaleIPs":["100.64.0.1"]})"});
    running.On("tailscale", {"--version"}, {.out = "1.76.1\n  tailscale commit: abc\n"});
    tailscale::Client on(running);
    result = NewTailscaleCheck({.runner = &running, .tailscale = &on})->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Connected (IP: 100.64.0.1), version: 1.76.1");

    running.On("tailscale", {"--version"}, {.exit_code = 1});
    result = NewTailscaleCheck({.runner = &running, .tailscale = &on})->Run();
    EXPECT_EQ(result.message, "Connected (IP: 100.64.0.1)");
}

// A check given no Tailscale client asks one over its runner.
TEST(DoctorChecks, AnUnsetTailscaleClientIsOneOverTheRunner) {
    support::FakeRunner missing;
    EXPECT_EQ(NewTailscaleCheck({.runner = &missing})->Run().message, "Tailscale is not installed");
}

TEST(DoctorChecks, Mosh) {
    support::FakeRunner runner;
    runner.On("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    mosh::Probes probes(runner);
    std::string printed;
    const Environment env{.mosh_installer =
                              [&] {
                                  return mosh::Installer(runner, probes,
                                                         {.os = "linux",
                                                          .is_wsl = [] { return false; },
                                                          .is_root = [] { return true; }});
                              },
                          .out = [&](std::string_view text) { printed += text; }};
    auto check = NewMoshCheck(env);
    CheckResult result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Mosh is not fully installed");
    EXPECT_TRUE(result.fixable);

    // No package manager: the installer's error, wrapped.
    const util::Status fixed = check->Fix();
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().Message(), "auto-install failed: no supported package manager found");
    EXPECT_EQ(printed, "");

    support::FakeRunner both;
    both.On("mosh", {"--version"}, {.out = "mosh 1.4.0"});
    both.On("mosh-server", {"--version"}, {.exit_code = 1});
    mosh::Probes present(both);
    result =
        NewMoshCheck({.mosh_installer = [&] { return mosh::Installer(both, present); }})->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Mosh installed (client: 1.4.0, server: )");
}

// Checks that read ~/.vopsel/config.json of a sandboxed home.
struct ConfigFiles : ::testing::Test {
    support::Sandbox sandbox;
    support::ScopedEnv scoped = sandbox.Apply();
    std::string path = (sandbox.Home() / ".vopsel/config.json").string();
    std::string warned;

    Environment MakeEnvironment() {
        return Complete({.err = [this](std::string_view text) { warned += text; }});
    }

    void Write(const std::string& text, mode_t mode = 0600) {
        sandbox.WriteFile(path, text, mode);
        std::filesystem::permissions(sandbox.Home() / ".vopsel", std::filesystem::perms::owner_all);
        ::chmod(path.c_str(), mode);
    }
};

TEST_F(ConfigFiles, ConfigPermissionsAndFormat) {
    auto check = NewConfigCheck(MakeEnvironment());
    CheckResult result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Config file does not exist");
    EXPECT_FALSE(result.fixable);

    Write("{}", 0644);
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kWarning);
    EXPECT_EQ(result.message, "Insecure config permissions: -rw-r--r-- (expected 0600)");
    EXPECT_TRUE(result.fixable);
    ASSERT_TRUE(check->Fix());
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kOk);
    EXPECT_EQ(result.message, "Config is normal");

    Write("[1,");
    result = check->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message,
              "Config format error: failed to parse config file: unexpected end of JSON input");
}

// A file where ~/.vopsel belongs makes every save fail: an error, not a missing file.
TEST_F(ConfigFiles, AFileInPlaceOfTheDirectoryIsAnError) {
    sandbox.WriteFile(sandbox.Home() / ".vopsel", "x");
    CheckResult result = NewConfigCheck(MakeEnvironment())->Run();
    EXPECT_EQ(result.status, CheckStatus::kError);
    EXPECT_EQ(result.message, "Failed to access config: stat " + path + ": not a directory");
    EXPECT_FALSE(result.fixable);
}

// config.json pointing at a FIFO or a folder (or a device such as /dev/null) is no config
// with a wrong mode: it is reported as unreadable, and the fix changes nothing of it.
TEST_F(ConfigFiles, SomethingOtherThanAFileIsUnreadableAndNeverChmodded) {
    const std::string other = (sandbox.Home() / "other").string();
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0666), 0); }},
        {"folder", [&] { std::filesystem::create_directories(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove_all(other);
        std::filesystem::create_directories(sandbox.Home() / ".vopsel");
        c.make();
        ::chmod(other.c_str(), 0777);
        std::filesystem::create_symlink(other, path);
        auto check = NewConfigCheck(MakeEnvironment());
        const CheckResult result = check->Run();
        EXPECT_EQ(result.status, CheckStatus::kError);
        EXPECT_EQ(result.message, "Failed to access config: " + path + ": not a regular file");
        EXPECT_FALSE(result.fixable);
        auto fixed = check->Fix();
        EXPECT_EQ(fixed ? "" : fixed.error().Message(), path + ": not a regular file");
        EXPECT_EQ(support::ModeOf(other), 0777u);
    }
}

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
        EXPECT_EQ(result.fixable, c.status == CheckStatus::kWarning) << c.text;
    }

    // The repair saves the record, which has no "notify".
    Write(R"({"pc_info": {"hostname": "mac", "ssh_port": 22}, "notify": {"enabled": true}})");
    ASSERT_TRUE(check->Fix());
    EXPECT_EQ(sandbox.ReadFile(path).find("notify"), std::string::npos);
    EXPECT_EQ(check->Run().message, "Config is current");

    // A record that does not load is left as it is.
    const std::string wrong_type = R"({"pc_info": {"ssh_port": "22"}, "notify": {"alerts": 1}})";
    Write(wrong_type);
    EXPECT_EQ(check->Run().status, CheckStatus::kWarning);
    EXPECT_FALSE(check->Fix());
    EXPECT_EQ(sandbox.ReadFile(path), wrong_type);
}

// Phones behind a fake transport: a status line per address, or no answer.
class Phones : public support::CallTransport {
  public:
    std::map<std::string, int> codes;  // address -> status code; absent: no answer
    std::function<void()> on_probe;    // runs as each probe arrives
    std::mutex mutex;
    std::vector<std::string> requests;

    util::Result<notify::HttpAnswer> Send(const util::Context&, std::string_view method,
                                          const std::string& url, std::string_view,
                                          std::string_view) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::string(method) + " " + url);
        if (method == "GET" && on_probe) on_probe();
        const std::string host = url.substr(7, url.find(':', 7) - 7);
        const auto it = codes.find(host);
        if (it == codes.end()) {
            return util::Error(std::string(method == "POST" ? "Post" : "Get") + " \"" + url +
                               "\": connection refused");
        }
        return notify::HttpAnswer{it->second, std::to_string(it->second) + " OK"};
    }
};

struct Notifications : ::testing::Test {
    support::FakeRunner runner;
    tailscale::Client ts{runner};
    std::shared_ptr<Phones> phones = std::make_shared<Phones>();
    std::string printed;
    config::Config settings;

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

// On a machine with nothing set up, the seven checks run in their fixed order and each
// reports under its own name.
TEST(DoctorRunner, NewDoctorRunsTheSevenChecksInOrder) {
    support::Sandbox sandbox;
    const support::ScopedEnv scoped = sandbox.Apply();
    support::FakeRunner runner;
    tailscale::Client ts(runner);
    const auto phones = std::make_shared<Phones>();
    std::string printed;
    auto doctor =
        NewDoctor(config::DefaultConfig(),
                  {.runner = &runner,
                   .tailscale = &ts,
                   .probes = {.check_tcp_port = [](const std::string&, int,
                                                   std::chrono::milliseconds) { return false; }},
                   .transport = phones,
                   .out = [&](std::string_view text) { printed += text; },
                   .err = [&](std::string_view text) { printed += text; }});
    std::vector<std::string> progress;
    std::vector<std::string> reported;
    const auto results =
        doctor->RunSequential([&](const std::string& name) { progress.push_back(name); },
                              [&](const CheckResult& result) { reported.push_back(result.name); });
    const std::vector<std::string> order{
        "Tailscale",          "Config", "SSH", "mosh", "Notify Config", "Notification",
        "Remote Notification"};
    EXPECT_EQ(progress, order);
    EXPECT_EQ(reported, order);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), order.size());
    EXPECT_TRUE(phones->requests.empty());
    EXPECT_EQ(printed, "");
}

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
    std::vector<std::string> sent = phones->requests;
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "GET http://100.64.0.2:19721/ping", "GET http://100.64.0.3:19721/ping",
                  "POST http://100.64.0.2:19721/notify", "POST http://100.64.0.3:19721/notify"}));
}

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
