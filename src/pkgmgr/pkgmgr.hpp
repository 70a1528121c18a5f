// The system's package managers: which one this computer has, and the lines that install a
// package with it. The mosh installer runs these lines; pair prints the ones a user types
// (for mosh, tmux and the SSH server), so all of them show the same words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec.hpp"

namespace pkgmgr {

// The first Linux package manager on the search path, in the order "dnf", "apt", "yum",
// "pacman", "zypper", "apk"; empty when there is none. Not cached.
std::string DetectPackageManager(platform::CommandRunner& runner);

// The macOS package managers on the search path, as `exists` finds programs (unset: as the
// system's runner does).
struct PackageManagers {
    bool mac_ports = false;
    bool homebrew = false;
};
PackageManagers FindPackageManager(const std::function<bool(std::string_view name)>& exists);

// One package-manager command line.
struct PackageCommand {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const PackageCommand&) const = default;
};

// The command that installs `package` with the manager `name` without asking, or nullopt for
// a manager without one. As root the line has no "sudo".
std::optional<PackageCommand> InstallCommandLine(std::string_view name, std::string_view package,
                                                 bool as_root);
// The command that refreshes `manager`'s package list before the installation, or nullopt
// when it needs none (apt's install line refreshes by itself; dnf and yum do it anyway).
std::optional<PackageCommand> UpdateCommandLine(std::string_view name, bool as_root);

// The install line for `package` with the manager `name` ("apt", "dnf", "yum", "pacman",
// "zypper", "apk"), e.g. "sudo apt install mosh" or "sudo pacman -S openssh"; as root without
// "sudo ". Empty for an unknown or empty manager.
std::string InstallCommand(std::string_view name, std::string_view package, bool as_root);

// The package that provides `program` ("mosh", "tmux", "sshd") with the manager `name`: the
// SSH server is "openssh-server" on apt, dnf and yum, "openssh" on pacman, zypper and apk. Any
// other program is its own package name.
std::string PackageName(std::string_view name, std::string_view program);

// InstallCommand(manager, PackageName(manager, program), as_root).
std::string InstallCommandForProgram(std::string_view manager, std::string_view program,
                                     bool as_root);

// What starts the OpenSSH server now and at every boot on a system with the manager `name`,
// without "sudo ".
std::vector<std::string_view> SshServerStartLines(std::string_view name);

}  // namespace pkgmgr
