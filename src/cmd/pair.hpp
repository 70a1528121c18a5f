// `pair`: signs the user in when needed, checks Tailscale, sshd, mosh and tmux, prepares the
// shortcut panel, tmux mouse mode and the agents' hooks, then prints the SSH connection
// details with a QR code and waits for the phone to push its SSH key to the key-receive
// endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "doctor/dependency_probes.hpp"
#include "platform/os.hpp"
#include "sshkey/endpoint.hpp"
#include "tailscale/tailscale.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& PairCmd();
util::Status RunPair(const util::Context& context, const std::vector<std::string>& args,
                     const cli::FlagMap& flags);

// Everything `pair` reaches outside itself, replaceable in tests. What a test leaves alone
// is the real thing: the values start as it, and Complete fills each unset function and
// pointer before anything calls it.
struct PairEnvironment {
    // sshd, mosh and tmux, asked before pairing, and sshd once more after it; unset probes
    // ask the system's runner.
    doctor::DependencyProbes probes;
    // The Linux package manager ("apt", "dnf", ...; empty when there is none).
    std::function<std::string()> package_manager;
    // "darwin", "linux" or "freebsd": chooses whose install commands the help names, for
    // sshd, mosh and tmux as for Tailscale.
    std::string os = std::string(platform::OsName());
    // Commands run as root need no "sudo ".
    bool as_root = platform::IsRoot();
    // Unset: a client over the system's runner, owned by `system_tailscale`.
    tailscale::Client* tailscale = nullptr;
    std::shared_ptr<tailscale::Client> system_tailscale;
    std::function<util::Result<std::string>(config::Config&)> login;
    // The names the phone shows when config.json has none.
    std::function<std::string()> username;
    std::function<std::string()> hostname;
    std::function<void(const util::Context&)> configure_mouse;
    std::function<util::Status()> install_hooks;
    std::function<util::Result<std::string>()> generate_token;
    sshkey::KeyReceiveOptions key_server;
    // The "Phone scanned" notice and the end of the wait, counted from its start.
    std::chrono::milliseconds notice{2'000};
    std::chrono::milliseconds deadline{10 * 60 * 1'000};
};

// `env` with every unset function and pointer filled with the real thing; what is set stays.
// Each function below that takes an environment completes it first.
PairEnvironment Complete(PairEnvironment env);

util::Status RunPairWith(const util::Context& context, PairEnvironment env);

// The completion text after the phone's key was added; probes sshd once more.
void PrintPairSuccess(std::int64_t ssh_port, PairEnvironment env);

// Why Tailscale cannot be used and what to run, with the commands of `os`.
void PrintTailscaleHelp(tailscale::BackendState state, const util::Error& error,
                        std::string_view os);

// Waits for the first of: a key in `key_received` (prints the completion text), the context's
// cancellation ("Cancelled.") or the deadline (the time-out line), printing the notice once
// when it comes due first.
void WaitForKey(const util::Context& context, sshkey::KeySignal& key_received,
                std::int64_t ssh_port, PairEnvironment env);

}  // namespace cmd
