// The install help shown on Linux builds: the command a user types to install a package
// with the package manager found on this computer. pair and doctor print these lines, so
// both show the same words.
#pragma once

#include <string>
#include <string_view>

namespace mosh {

// The install line for `package` with `manager` ("apt", "dnf", "yum", "pacman", "zypper",
// "apk"), e.g. "sudo apt install mosh" or "sudo pacman -S openssh"; as root without
// "sudo ". Empty for an unknown or empty manager.
std::string InstallCommand(std::string_view manager, std::string_view package, bool as_root);

// The package that provides `program` ("mosh", "tmux", "sshd") with `manager`: the SSH
// server is "openssh-server" on apt, dnf and yum, "openssh" on pacman, zypper and apk. Any
// other program is its own package name.
std::string PackageName(std::string_view manager, std::string_view program);

// InstallCommand(manager, PackageName(manager, program), as_root).
std::string InstallCommandForProgram(std::string_view manager, std::string_view program,
                                     bool as_root);

}  // namespace mosh
