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

#include "net/tcp_probe.hpp"
#include "util/error.hpp"

namespace cmd {

// One dependency to check and report.
struct DepCheck {
    std::string name;     // reported as missing and used to choose the install help
    bool ready = false;   // result of the probe
    std::string label;    // printed in the ready line
    std::string message;  // printed when not ready
};

// The checks' and the install help's edges to the system.
struct DepsEnvironment {
    net::TcpProbe check_tcp_port;
    std::function<bool(std::string_view name)> command_exists;
    // The Linux package manager ("apt", "dnf", ...; empty when there is none).
    std::function<std::string()> package_manager;
    // "darwin", "linux" or "freebsd": chooses whose install commands the help names.
    std::string os;
    // Commands run as root need no "sudo ".
    bool as_root = false;
};
DepsEnvironment DefaultDepsEnvironment();

// Probes sshd on 127.0.0.1:`ssh_port` (2 seconds), mosh and tmux, and reports them.
// ReportDependencies prints one line per dependency, ready or not, and returns the names of
// the missing ones in the order given (sshd, mosh, tmux).
util::Result<std::vector<std::string>> ProbeDependencies(std::int64_t ssh_port,
                                                         const DepsEnvironment& env);
std::vector<std::string> ReportDependencies(const std::vector<DepCheck>& deps);

// A blank line and the install help, or nothing for an empty list.
void PrintInstallHelpForMissing(const std::vector<std::string>& names, const DepsEnvironment& env);
void PrintInstallHelp(const std::vector<std::string>& names, const DepsEnvironment& env);

}  // namespace cmd
