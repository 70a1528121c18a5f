// What to run to install the programs `pair` found missing, with the commands of this
// system's package manager.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/tcp_probe.hpp"

namespace cmd {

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

// A blank line and the install help, or nothing for an empty list.
void PrintInstallHelpForMissing(const std::vector<std::string>& names, const DepsEnvironment& env);
void PrintInstallHelp(const std::vector<std::string>& names, const DepsEnvironment& env);

}  // namespace cmd
