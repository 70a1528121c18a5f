// What `pair` checks before it hands out the connection details (sshd answering, mosh and
// tmux installed), the install help for what is missing, and the payload the phone app reads
// from the pairing code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "util/error.hpp"

namespace cmd {

// One dependency to check and report.
struct depCheck {
    std::string Name;     // reported as missing and used to choose the install help
    bool Ready = false;   // result of the probe
    std::string Label;    // printed in the ready line
    std::string Message;  // printed when not ready
};

// The checks' and the install help's edges to the system.
struct DepsEnvironment {
    platform::TCPProbe checkTCPPort;
    std::function<bool(std::string_view name)> commandExists;
    // The Linux package manager ("apt", "dnf", ...; empty when there is none).
    std::function<std::string()> packageManager;
    // "darwin", "linux" or "freebsd": chooses whose install commands the help names.
    std::string os;
    // Commands run as root need no "sudo ".
    bool asRoot = false;
};
DepsEnvironment defaultDepsEnvironment();

// Probes sshd on 127.0.0.1:`sshPort` (2 seconds), mosh and tmux, prints one line each and
// returns the names of the missing ones in the order sshd, mosh, tmux.
util::Result<std::vector<std::string>> CheckDeps(std::int64_t sshPort,
                                                 const DepsEnvironment& env);
std::vector<std::string> checkDependencies(const std::vector<depCheck>& deps);

// A blank line and the install help, or nothing for an empty list.
void GetInstallInstructions(const std::vector<std::string>& names, const DepsEnvironment& env);
void printInstallHelp(const std::vector<std::string>& names, const DepsEnvironment& env);

// The six fields the phone app reads, joined by "|" and never escaped.
std::string pairingPayload(std::string_view ip, std::int64_t sshPort, std::string_view user,
                           std::string_view name, int keyPort, std::string_view token);

}  // namespace cmd
