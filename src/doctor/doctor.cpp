#include "doctor/doctor.hpp"

#include <fmt/format.h>

#include "platform/user.hpp"
#include "tailscale/tailscale.hpp"
#include "util/output.hpp"
#include "util/strings.hpp"

namespace doctor {

Env Complete(Env env) {
    if (env.runner == nullptr) env.runner = &platform::SystemRunner();
    if (!env.check_tcp_port) env.check_tcp_port = &net::CheckTcpPort;
    if (!env.username) env.username = &platform::EnvOrUserDatabaseName;
    if (!env.hook_manager) env.hook_manager = &agents::NewHookManager;
    if (!env.mosh_installer) {
        // One set of answers for every installer the checks make: a repair asks what the
        // check found.
        env.mosh_installer = [runner = env.runner,
                              probes = std::make_shared<mosh::Probes>(*env.runner)] {
            return mosh::Installer(*runner, *probes);
        };
    }
    if (env.context == nullptr) {
        static const util::Context kBackground;
        env.context = &kBackground;
    }
    return env;
}

Doctor::Doctor(config::Config config, Env env)
    : config_(std::move(config)), env_(Complete(std::move(env))) {}

void Doctor::AddCheck(std::unique_ptr<Check> check) {
    checks_.push_back(std::move(check));
}

std::vector<CheckResult> Doctor::RunSequential(
    const std::function<void(const std::string&)>& on_progress,
    const std::function<void(CheckResult)>& on_result) {
    std::vector<CheckResult> results(checks_.size());
    for (std::size_t i = 0; i < checks_.size(); ++i) {
        on_progress(checks_[i]->Name());
        results[i] = checks_[i]->Run();
        on_result(results[i]);
    }
    return results;
}

util::Status Doctor::Fix(CheckResult& result) {
    for (const auto& check : checks_) {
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

std::unique_ptr<Doctor> NewDoctor(const config::Config& config, Env env) {
    auto doctor = std::make_unique<Doctor>(config, std::move(env));
    const Env& e = doctor->env_;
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
    for (const auto& result : results) ++counts[result.status];
    return counts;
}

}  // namespace doctor
