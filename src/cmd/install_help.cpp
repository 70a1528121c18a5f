/*
 * Prints install instructions for the dependency names that ReportDependencies returns. On darwin
 * it lists a MacPorts or Homebrew command for each program found, or links when neither is found,
 * plus launchctl for sshd. Elsewhere it uses the detected package manager's commands, with a sudo
 * prefix unless running as root. Names other than sshd, mosh and tmux are skipped on every path.
 */
#include "cmd/install_help.hpp"

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "doctor/dependency_probes.hpp"
#include "pkgmgr/pkgmgr.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

constexpr std::string_view kHomebrewUrl = "https://brew.sh";
constexpr std::string_view kMacPortsUrl = "https://www.macports.org/install.php";

bool IsKnownDependency(std::string_view name) {
    return name == "sshd" || name == "mosh" || name == "tmux";
}

void PrintMacOsHelp(const std::vector<std::string>& names, const PairEnvironment& env) {
    const pkgmgr::PackageManagers found = pkgmgr::FindPackageManager(env.probes.command_exists);
    // When neither manager is found, only the two links are printed, with no line per program.
    if (!found.mac_ports && !found.homebrew) {
        util::Print("  No package manager found. Install Homebrew or MacPorts first:\n");
        util::Printf("    Homebrew: {}\n", kHomebrewUrl);
        util::Printf("    MacPorts: {}\n", kMacPortsUrl);
        return;
    }
    for (const std::string& name : names) {
        if (name == "mosh" || name == "tmux") {
            util::Printf("  {}:\n", name);
            // When both managers are found, both commands are printed, MacPorts first.
            if (found.mac_ports) util::Printf("    port install {}\n", name);
            if (found.homebrew) util::Printf("    brew install {}\n", name);
        } else if (name == "sshd") {
            util::Print(
                "  sshd:\n"
                "    sudo launchctl load -w /System/Library/LaunchDaemons/ssh.plist\n"
                "    # alternative: sudo systemsetup -setremotelogin on (requires Full Disk "
                "Access)\n");
        }
    }
}

void PrintPackageManagerHelp(const std::vector<std::string>& names, const PairEnvironment& env) {
    const std::string manager = env.package_manager();
    // An empty install command for mosh is taken to mean the manager is unsupported, and then no
    // per-program command is printed at all.
    if (pkgmgr::InstallCommand(manager, "mosh", env.as_root).empty()) {
        std::vector<std::string> listed;
        for (const std::string& name : names) {
            if (IsKnownDependency(name)) listed.push_back(name);
        }
        // When no known names are left, nothing is printed.
        if (!listed.empty()) {
            util::Printf("  No supported package manager found. Install these programs: {}\n",
                         fmt::join(listed, ", "));
        }
        return;
    }
    // The prefix applies only to the service start lines; InstallCommandForProgram receives
    // as_root and builds its own command.
    const std::string_view sudo = env.as_root ? "" : "sudo ";
    for (const std::string& name : names) {
        if (!IsKnownDependency(name)) continue;
        util::Printf("  {}:\n    {}\n", name,
                     pkgmgr::InstallCommandForProgram(manager, name, env.as_root));
        if (name == "sshd") {
            for (std::string_view line : pkgmgr::SshServerStartLines(manager)) {
                util::Printf("    {}{}\n", sudo, line);
            }
        }
    }
}

}  // namespace

void PrintInstallHelp(const std::vector<std::string>& names, PairEnvironment env) {
    // Complete fills the environment before its os, probes and package manager are read.
    env = Complete(std::move(env));
    if (env.os == "darwin") {
        PrintMacOsHelp(names, env);
    } else {
        PrintPackageManagerHelp(names, env);
    }
}

void PrintInstallHelpForMissing(const std::vector<std::string>& names, const PairEnvironment& env) {
    // An empty list prints nothing, not even the separating blank line.
    if (names.empty()) return;
    util::Print("\n");
    PrintInstallHelp(names, env);
}

}  // namespace cmd
