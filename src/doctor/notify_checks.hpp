// The checks of agent notifications: settings of the older layout left in config.json, the
// hooks in the agents' files, and the phones on the tailnet.
#pragma once

#include <memory>

#include "config/config.hpp"
#include "doctor/check.hpp"
#include "doctor/environment.hpp"
#include "notify/remote.hpp"

namespace doctor {

// The checks, exposed so tests can run them one by one. Each keeps a completed copy of
// `env`; the settings record and the sender are shared and must outlive the check.
// env.context ends the repair's wait for config.json's lock.
std::unique_ptr<Check> NewConfigNotifyCheck(const Environment& env);
std::unique_ptr<Check> NewNotifyCheck(const Environment& env,
                                      std::shared_ptr<notify::RemoteNotifier> notifier);
std::unique_ptr<Check> NewRemoteNotifyCheck(const config::Config& config, const Environment& env,
                                            std::shared_ptr<notify::RemoteNotifier> notifier);

}  // namespace doctor
