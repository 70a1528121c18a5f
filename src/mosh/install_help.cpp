/*
 * Builds the install line a user would type. PackageName maps a program to a package, and
 * InstallCommand looks up the manager's verb in a fixed table and puts sudo in front unless
 * running as root. InstallCommandForProgram chains the two.
 */
#include "mosh/install_help.hpp"

#include <array>
#include <utility>

namespace mosh {
namespace {

// Each manager's install verb, as the user types it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kInstallVerbs = {{
    {"apt", "apt install"},
    {"dnf", "dnf install"},
    {"yum", "yum install"},
    {"pacman", "pacman -S"},
    {"zypper", "zypper install"},
    {"apk", "apk add"},
}};

}  // namespace

// A linear scan of the table; a manager not in it, including an empty one, falls through to the
// empty result.
std::string InstallCommand(std::string_view manager, std::string_view package, bool as_root) {
    for (const auto& [name, verb] : kInstallVerbs) {
        if (name != manager) continue;
        // E.g. apk with package mosh, not as root, gives "sudo apk add mosh".
        std::string line = as_root ? "" : "sudo ";
        line += verb;
        line += ' ';
        line += package;
        return line;
    }
    return {};
}

std::string PackageName(std::string_view manager, std::string_view program) {
    if (program == "sshd") {
        // Only sshd is renamed; any other manager, known or not, gets "openssh".
        const bool split = manager == "apt" || manager == "dnf" || manager == "yum";
        return split ? "openssh-server" : "openssh";
    }
    return std::string(program);
}

std::string InstallCommandForProgram(std::string_view manager, std::string_view program,
                                     bool as_root) {
    return InstallCommand(manager, PackageName(manager, program), as_root);
}

}  // namespace mosh
