#include "doctor/environment.hpp"

#include <utility>

#include "platform/user.hpp"

namespace doctor {

Environment Complete(Environment env) {
    if (env.runner == nullptr) env.runner = &platform::SystemRunner();
    env.probes = Complete(std::move(env.probes), *env.runner);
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
    if (env.console == nullptr) env.console = &platform::StdConsole();
    if (env.context == nullptr) {
        static const util::Context kBackground;
        env.context = &kBackground;
    }
    return env;
}

}  // namespace doctor
