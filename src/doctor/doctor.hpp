// The diagnostics behind `vopsel doctor`: the runner that owns the seven checks, each testing
// one piece of the setup and reporting one result.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "doctor/check.hpp"
#include "doctor/environment.hpp"
#include "notify/remote.hpp"
#include "util/error.hpp"

namespace doctor {

class Doctor {
  public:
    Doctor(config::Config config, Environment env);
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

    // Repairs with the first check whose name is the result's: sets `fixed`, or stores the
    // error in `fix_status` and returns it. "check \"x\" not found" when no check has the name.
    util::Status Fix(CheckResult& result);

  private:
    friend std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Environment env);

    config::Config config_;  // the checks hold references to it
    Environment env_;
    std::shared_ptr<notify::RemoteNotifier> notifier_;
    std::vector<std::unique_ptr<Check>> checks_;
};

// The runner with the seven checks in their fixed order: Tailscale, Config, SSH, mosh,
// Notify Config, Notification, Remote Notification. The last two share one sender, and so
// one device cache.
std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Environment env = {});

// The number of results of each status.
std::map<CheckStatus, int> CountByStatus(const std::vector<CheckResult>& results);

}  // namespace doctor
