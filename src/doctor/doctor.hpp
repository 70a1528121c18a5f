// The diagnostics behind `vopsel doctor`: seven checks that each test one piece of the setup
// and report one result, the runner that owns them, and the printer of their results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hooks.hpp"
#include "config/config.hpp"
#include "mosh/mosh.hpp"
#include "net/tcp_probe.hpp"
#include "notify/remote.hpp"
#include "platform/exec.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace tailscale {
class Client;
}

namespace doctor {

// A signed 64-bit status; values outside the three named ones can occur and print as unknown.
enum CheckStatus : std::int64_t {
    kStatusOk = 0,
    kStatusWarning = 1,
    kStatusError = 2,
};

struct CheckResult {
    std::string name;
    CheckStatus status = kStatusOk;
    std::string message;  // one line, or several separated by "\n"
    bool fixable = false;
    bool fixed = false;       // set by Doctor::Fix when the repair worked
    util::Status fix_status;  // the repair's error, set by Doctor::Fix when it did not work
    std::string fix_command;
    std::string details;
};

class Check {
  public:
    virtual ~Check() = default;
    // Repairs what Run found; checks that cannot repair anything return a fixed error.
    virtual util::Status Fix() = 0;
    virtual std::string Name() const = 0;
    // Never fails as a call: every failure is a warning or error result.
    virtual CheckResult Run() = 0;
};

// Where output goes: the command chooses (standard output, or a test's capture).
using Writer = util::Writer;

// The seams of the checks: what they run, probe and print. Unset members take the real
// thing (the system's runner, and so on), but for the Tailscale client, which the command
// owns and passes in, and the two writers, which the command always gives.
struct Env {
    platform::CommandRunner* runner = nullptr;
    tailscale::Client* tailscale = nullptr;
    net::TcpProbe check_tcp_port;
    std::function<std::string()> username;
    std::function<agents::HookManager()> hook_manager;
    std::function<mosh::Installer()> mosh_installer;
    // The transport and clock of the shared sender (its Tailscale client is `tailscale`).
    std::shared_ptr<notify::Transport> transport;
    notify::RemoteNotifier::Clock now;
    // Lines the checks print while they run (the remote check's test-send line, the mosh
    // repair's steps); the command passes standard output.
    Writer out;
    // Where the settings' load warns when it cannot repair their modes; the command passes
    // standard error.
    Writer err;
    // The command's cancellation, which ends the run: it kills the program a check or a
    // repair runs, ends the phones' probes and sends, and stops the runner.
    const util::Context* context = nullptr;
};

// Env with every unset member filled with the real thing; the writers stay as given.
Env Complete(Env env);

class Doctor {
  public:
    Doctor(config::Config config, Env env);
    Doctor(const Doctor&) = delete;
    Doctor& operator=(const Doctor&) = delete;

    // Appends a check at the end of the list.
    void AddCheck(std::unique_ptr<Check> check);

    // Runs every check in order: on_progress(name) before each, on_result(copy) after its
    // result is stored. The returned list therefore keeps what the checks first reported,
    // whatever a repair does to the copies. A cancellation of the context ends the run:
    // the result of the check under way is dropped, no later check runs, and the answer is
    // nullopt.
    std::optional<std::vector<CheckResult>> RunSequential(
        const std::function<void(const std::string&)>& on_progress,
        const std::function<void(CheckResult)>& on_result);

    // Repairs with the first check whose name is the result's: sets Fixed, or stores and
    // returns the error. "check \"x\" not found" when no check has the name.
    util::Status Fix(CheckResult& result);

  private:
    friend std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Env env);

    config::Config config_;  // the checks hold references to it
    Env env_;
    std::shared_ptr<notify::RemoteNotifier> notifier_;
    std::vector<std::unique_ptr<Check>> checks_;
};

// The runner with the seven checks in their fixed order: Tailscale, Config, SSH, mosh,
// Notify Config, Notification, Remote Notification. The last two share one sender, and so
// one device cache.
std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Env env = {});

// The number of results of each status.
std::map<CheckStatus, int> CountByStatus(const std::vector<CheckResult>& results);

// The checks, exposed so tests can run them one by one. Each keeps a completed copy of
// `env`; the settings record and the sender are shared and must outlive the check.
std::unique_ptr<Check> NewTailscaleCheck(const Env& env);
std::unique_ptr<Check> NewConfigCheck(const Env& env);
std::unique_ptr<Check> NewSshCheck(const config::Config& config, const Env& env);
std::unique_ptr<Check> NewMoshCheck(const Env& env);
// `context` ends the repair's wait for config.json's lock; none: the wait's bound alone.
std::unique_ptr<Check> NewConfigNotifyCheck(const Env& env);
std::unique_ptr<Check> NewNotifyCheck(const Env& env,
                                      std::shared_ptr<notify::RemoteNotifier> notifier);
std::unique_ptr<Check> NewRemoteNotifyCheck(const config::Config& config, const Env& env,
                                            std::shared_ptr<notify::RemoteNotifier> notifier);

// The ssh client's version from what `ssh -V` writes on standard error: "9.6p1" from
// "OpenSSH_9.6p1, LibreSSL 3.3.6"; empty when it wrote nothing.
std::string GetSshVersion(platform::CommandRunner& runner, const util::Context& context);
std::string ParseSshVersion(std::string_view stderr_text);

// "-rw-r--r--" for 0644: a dash and the nine permission bits.
std::string PermissionString(mode_t mode);

// The renderer of the header, the results and the summary.
class Printer {
  public:
    explicit Printer(Writer writer) : writer_(std::move(writer)) {}

    void PrintHeader(std::string_view title) const;
    void PrintResult(const CheckResult& result) const;
    void PrintSummary(const std::vector<CheckResult>& results) const;

  private:
    std::string GetStatusIcon(CheckStatus status) const;
    Writer writer_;
};

// A printer over `writer`.
Printer NewPrinter(Writer writer);

}  // namespace doctor
