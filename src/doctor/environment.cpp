/*
 * Fills each unset seam of the diagnostics' environment with the system's real implementation and
 * leaves set ones alone, so calling it again on its own result changes nothing.
 */
#include "doctor/environment.hpp"

#include <memory>
#include <utility>

#include "platform/user.hpp"
#include "tailscale/tailscale.hpp"
#include "util/output.hpp"

namespace doctor {

Environment Complete(Environment env) {
    // Filled first: the Tailscale client, the probes' program search and the mosh answers below
    // are all built over this runner.
    if (env.runner == nullptr) env.runner = &platform::SystemRunner();
    if (env.tailscale == nullptr) {
        env.system_tailscale = std::make_shared<tailscale::Client>(*env.runner);
        env.tailscale = env.system_tailscale.get();
    }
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
    if (!env.out) env.out = util::StdoutWriter();
    if (!env.err) env.err = util::StderrWriter();
    if (env.context == nullptr) {
        // A function-local static, so the pointer stays valid for every copy of the environment
        // however long it lives.
        static const util::Context kBackground;
        env.context = &kBackground;
    }
    if (env.console == nullptr) env.console = &platform::StdConsole();
    return env;
}

}  // namespace doctor
