// The seams of the diagnostics: what the checks run, probe and print.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agents/hooks.hpp"
#include "doctor/check.hpp"
#include "doctor/dependency_probes.hpp"
#include "mosh/mosh.hpp"
#include "notify/remote.hpp"
#include "notify/transport.hpp"
#include "platform/console.hpp"
#include "platform/exec.hpp"
#include "util/context.hpp"

namespace doctor {

// The seams of the checks: what they run, probe, ask and print. A member left unset is the
// real thing: Complete fills it before anything calls it.
struct Environment {
    platform::CommandRunner* runner = nullptr;  // unset: the system's runner
    // Unset: a client over `runner`, owned by `system_tailscale` and so by every copy of the
    // completed environment, which the checks share.
    tailscale::Client* tailscale = nullptr;
    std::shared_ptr<tailscale::Client> system_tailscale;
    // sshd's port and tmux, as the SSH check asks them; unset, programs are looked for
    // as `runner` finds them.
    DependencyProbes probes;
    std::function<std::string()> username;
    std::function<agents::HookManager()> hook_manager;
    // Unset: installers over `runner` that share one set of once-only answers.
    std::function<mosh::Installer()> mosh_installer;
    // The transport and clock of the shared sender (its Tailscale client is `tailscale`),
    // passed on as they are: the sender takes the real ones for unset ones.
    std::shared_ptr<notify::Transport> transport;
    notify::RemoteNotifier::Clock now;
    // Lines the checks print while they run (the remote check's test-send line, the mosh
    // repair's steps); unset: standard output.
    Writer out;
    // Where the settings' load warns when it cannot repair their modes; unset: standard
    // error.
    Writer err;
    // The command's cancellation, which ends the run: it kills the program a check or a
    // repair runs, ends the phones' probes and sends, and stops the runner. Unset: one that
    // is never cancelled.
    const util::Context* context = nullptr;
    // Where the command asks whether to repair what a check found (unset: the standard
    // console): the checks themselves never ask.
    platform::Console* console = nullptr;
};

// `env` with every unset member filled with the real thing; what is set stays.
Environment Complete(Environment env);

}  // namespace doctor
