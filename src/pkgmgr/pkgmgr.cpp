/*
 * Keeps one row per Linux package manager and builds install, refresh and SSH-server lines from
 * it. Every lookup goes through FindManager by name. An unknown name yields nullopt, an empty
 * string or a fallback, depending on the function. InstallCommandLine and UpdateCommandLine split
 * a row's words into a program and arguments with sudo in front unless running as root.
 * InstallCommand builds the single line shown to a user. apt is special: its refresh and its
 * install run in one bash -c line joined by &&.
 */
#include "pkgmgr/pkgmgr.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace pkgmgr {
namespace {

// What the tool knows of each Linux package manager, in the order of detection.
struct Manager {
    std::string_view name;
    // The install verb as a user types it.
    std::string_view install;
    // What the installer adds so that nothing is asked.
    std::string_view unattended;
    // The installer's refresh of the package list, "" when the manager needs none. apt's
    // runs in one shell line with the installation.
    std::string_view refresh;
    // The package of the OpenSSH server.
    std::string_view ssh_server;
    // What starts it now and at every boot.
    std::array<std::string_view, 2> ssh_start;
};

// Order matters: DetectPackageManager returns the first one found, so a system with both dnf and
// yum reports dnf. Only apk fills both start lines; the others leave the second one empty, and
// SshServerStartLines skips it.
constexpr std::array<Manager, 6> kManagers = {{
    {"dnf", "dnf install", "-y", "", "openssh-server", {"systemctl enable --now sshd"}},
    {"apt", "apt install", "-y", "apt update", "openssh-server", {"systemctl enable --now ssh"}},
    {"yum", "yum install", "-y", "", "openssh-server", {"systemctl enable --now sshd"}},
    {"pacman",
     "pacman -S",
     "--noconfirm",
     "pacman -Sy --noconfirm",
     "openssh",
     {"systemctl enable --now sshd"}},
    {"zypper",
     "zypper install",
     "-y",
     "zypper refresh",
     "openssh",
     {"systemctl enable --now sshd"}},
    {"apk",
     "apk add",
     "--no-cache",
     "apk update",
     "openssh",
     {"rc-update add sshd", "rc-service sshd start"}},
}};

// A linear search over the rows; nullptr for any other name, the empty one included.
const Manager* FindManager(std::string_view name) {
    for (const Manager& manager : kManagers) {
        if (manager.name == name) return &manager;
    }
    return nullptr;
}

// The words of `line` appended to `out`.
void AppendWords(std::vector<std::string>& out, std::string_view line) {
    // Splits at each single space, so "pacman -S --noconfirm mosh" gives four words. A trailing
    // space leaves an empty rest, which ends the loop without adding an empty word.
    while (!line.empty()) {
        const std::size_t end = line.find(' ');
        out.emplace_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 1);
    }
}

// `words` run through sudo, or as they are for root.
PackageCommand Privileged(std::vector<std::string> words, bool as_root) {
    // As root the first word becomes the program and the rest its arguments. Otherwise sudo is the
    // program, and every word, the manager's name included, is an argument. The words are never
    // empty here, since each caller appends a table line.
    if (as_root) {
        std::string program = std::move(words.front());
        words.erase(words.begin());
        return {std::move(program), std::move(words)};
    }
    return {"sudo", std::move(words)};
}

// The prefix for shell lines, with its trailing space so that it can be put straight in front of a
// command.
std::string Sudo(bool as_root) {
    return as_root ? "" : "sudo ";
}

}  // namespace

std::string DetectPackageManager(platform::CommandRunner& runner) {
    for (const Manager& manager : kManagers) {
        if (runner.Exists(manager.name)) return std::string(manager.name);
    }
    return {};
}

PackageManagers FindPackageManager(const std::function<bool(std::string_view name)>& exists) {
    const auto found = [&exists](std::string_view name) {
        // An empty `exists` falls back to the system runner's search of the path.
        return exists ? exists(name) : platform::SystemRunner().Exists(name);
    };
    return {.mac_ports = found("port"), .homebrew = found("brew")};
}

std::optional<PackageCommand> InstallCommandLine(std::string_view name, std::string_view package,
                                                 bool as_root) {
    const Manager* manager = FindManager(name);
    if (manager == nullptr) return std::nullopt;
    // For apt and the package mosh this is "apt install -y mosh". Not as root, the result is bash
    // -c "sudo apt update && sudo apt install -y mosh", with sudo in front of each part because
    // sudo covers only its own command.
    const std::string install = std::string(manager->install) + " " +
                                std::string(manager->unattended) + " " + std::string(package);
    if (manager->name == "apt") {
        return PackageCommand{"bash",
                              {"-c", Sudo(as_root) + std::string(manager->refresh) + " && " +
                                         Sudo(as_root) + install}};
    }
    std::vector<std::string> words;
    AppendWords(words, install);
    return Privileged(std::move(words), as_root);
}

std::optional<PackageCommand> UpdateCommandLine(std::string_view name, bool as_root) {
    const Manager* manager = FindManager(name);
    // apt is refused although its row has a refresh line, because InstallCommandLine already runs
    // it; dnf and yum have no refresh line at all.
    if (manager == nullptr || manager->refresh.empty() || manager->name == "apt") {
        return std::nullopt;
    }
    std::vector<std::string> words;
    AppendWords(words, manager->refresh);
    return Privileged(std::move(words), as_root);
}

std::string InstallCommand(std::string_view name, std::string_view package, bool as_root) {
    const Manager* manager = FindManager(name);
    if (manager == nullptr) return {};
    // The unattended flag is left out, since this is the line a user types.
    return Sudo(as_root) + std::string(manager->install) + " " + std::string(package);
}

std::string PackageName(std::string_view name, std::string_view program) {
    if (program == "sshd") {
        const Manager* manager = FindManager(name);
        // An unknown manager falls back to "openssh".
        return std::string(manager != nullptr ? manager->ssh_server : "openssh");
    }
    return std::string(program);
}

std::string InstallCommandForProgram(std::string_view manager, std::string_view program,
                                     bool as_root) {
    return InstallCommand(manager, PackageName(manager, program), as_root);
}

std::vector<std::string_view> SshServerStartLines(std::string_view name) {
    const Manager* manager = FindManager(name);
    // An unknown manager gets the systemd line for sshd.
    if (manager == nullptr) return {"systemctl enable --now sshd"};
    std::vector<std::string_view> lines;
    for (std::string_view line : manager->ssh_start) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace pkgmgr
