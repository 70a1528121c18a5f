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

// The seams of the checks: what they run, probe and print. Unset members take the real
// thing (the system's runner, and so on), but for the Tailscale client, which the command
// owns and passes in, and the two writers, which the command always gives.
struct Environment {
    platform::CommandRunner* runner = nullptr;
    tailscale::Client* tailscale = nullptr;
    // sshd's port and tmux, as the SSH check asks them; unset, programs are looked for
    // as `runner` finds them.
    DependencyProbes probes;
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
    // Where the command asks whether to repair what a check found (the standard console
    // when unset): the checks themselves never ask.
    platform::Console* console = nullptr;
};

// Environment with every unset member filled with the real thing; the writers stay as given.
Environment Complete(Environment env);

}  // namespace doctor
