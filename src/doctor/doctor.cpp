/*
 * Runs the doctor's checks in a fixed order and routes repairs back to them by name. NewDoctor
 * lets the constructor complete the environment once, builds one remote sender from it, and gives
 * the SSH and remote checks references to the Doctor's own copy of the settings. RunSequential and
 * Fix both walk checks_, and CountByStatus tallies what a run returned.
 */
#include "doctor/doctor.hpp"

#include <cstddef>
#include <utility>

#include "doctor/local_checks.hpp"
#include "doctor/notify_checks.hpp"
#include "util/context.hpp"
#include "util/strings.hpp"

namespace doctor {

Doctor::Doctor(config::Config config, Environment env)
    : config_(std::move(config)), env_(Complete(std::move(env))) {}

void Doctor::AddCheck(std::unique_ptr<Check> check) {
    checks_.push_back(std::move(check));
}

std::optional<std::vector<CheckResult>> Doctor::RunSequential(
    const std::function<void(const std::string&)>& on_progress,
    const std::function<void(CheckResult)>& on_result) {
    // A check cut short by the cancellation reports what the cut did, not what it checks.
    const auto cancelled = [this] { return env_.context->Cancelled(); };
    // Sized up front so each result lands at its check's index; an early return discards the
    // partial list.
    std::vector<CheckResult> results(checks_.size());
    for (std::size_t i = 0; i < checks_.size(); ++i) {
        if (cancelled()) return std::nullopt;
        on_progress(checks_[i]->Name());
        results[i] = checks_[i]->Run();
        if (cancelled()) return std::nullopt;
        on_result(results[i]);
    }
    if (cancelled()) return std::nullopt;
    return results;
}

util::Status Doctor::Fix(CheckResult& result) {
    for (const auto& check : checks_) {
        // Matched by name, so only the first check with that name repairs; a result whose name
        // matches no check gets the not-found error.
        if (check->Name() != result.name) continue;
        if (util::Status fixed = check->Fix(); !fixed) {
            result.fix_status = fixed;
            return fixed;
        }
        result.fixed = true;
        return util::Ok();
    }
    return util::Errorf("check {} not found", util::QuoteName(result.name));
}

std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Environment env) {
    auto doctor = std::make_unique<Doctor>(config, std::move(env));
    // Taken from the Doctor rather than from env, so every check sees the environment the
    // constructor already completed.
    const Environment& e = doctor->env_;
    doctor->notifier_ = std::make_shared<notify::RemoteNotifier>(
        notify::RemoteNotifier::Options{e.tailscale, e.transport, e.now});
    doctor->AddCheck(NewTailscaleCheck(e));
    doctor->AddCheck(NewConfigCheck(e));
    doctor->AddCheck(NewSshCheck(doctor->config_, e));
    doctor->AddCheck(NewMoshCheck(e));
    doctor->AddCheck(NewConfigNotifyCheck(e));
    doctor->AddCheck(NewNotifyCheck(e, doctor->notifier_));
    doctor->AddCheck(NewRemoteNotifyCheck(doctor->config_, e, doctor->notifier_));
    return doctor;
}

std::map<CheckStatus, int> CountByStatus(const std::vector<CheckResult>& results) {
    std::map<CheckStatus, int> counts;
    // operator[] inserts a zero for a new status, so only statuses that occur appear; an empty
    // list gives an empty map.
    for (const auto& result : results) ++counts[result.status];
    return counts;
}

}  // namespace doctor
