/*
 * Decides whether `pair` can go ahead and tells the user what to install when it can't. CheckDeps
 * probes sshd with a TCP connection to the local SSH port, and mosh and tmux by looking for their
 * commands. checkDependencies prints one line per dependency and returns the names that are
 * missing. Those names go to GetInstallInstructions, which picks help for the OS: on macOS it
 * depends on whether MacPorts or Homebrew exists, and elsewhere the commands come from the
 * detected package manager. pairingPayload joins the connection details into the single string the
 * pairing code carries.
 */
#include "cmd/pair_utils.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "mosh/mosh.hpp"
#include "mosh/packages.hpp"
#include "platform/platform.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHomebrewURL = "https://brew.sh";
constexpr std::string_view kMacPortsURL = "https://www.macports.org/install.php";

// Only these three names get install help on the package-manager path. Any other name in the list
// is skipped rather than shown with a guessed command.
bool isKnownDependency(std::string_view name) {
    return name == "sshd" || name == "mosh" || name == "tmux";
}

void printMacOSHelp(const std::vector<std::string>& names, const DepsEnvironment& env) {
    // Looks for MacPorts and Homebrew through the environment's command lookup. When both exist,
    // mosh and tmux each get two install lines, MacPorts first.
    const mosh::PackageManagers found = mosh::findPackageManager(env.commandExists);
    // With neither manager present, the function returns after printing where to get one. Even
    // sshd's launchctl lines are then not shown.
    if (!found.MacPorts && !found.Homebrew) {
        util::Print("  No package manager found. Install Homebrew or MacPorts first:\n");
        util::Printf("    Homebrew: {}\n", kHomebrewURL);
        util::Printf("    MacPorts: {}\n", kMacPortsURL);
        return;
    }
    for (const std::string& name : names) {
        if (name == "mosh" || name == "tmux") {
            util::Printf("  {}:\n", name);
            if (found.MacPorts) util::Printf("    port install {}\n", name);
            if (found.Homebrew) util::Printf("    brew install {}\n", name);
        } else if (name == "sshd") {
            util::Print(
                "  sshd:\n"
                "    sudo launchctl load -w /System/Library/LaunchDaemons/ssh.plist\n"
                "    # alternative: sudo systemsetup -setremotelogin on (requires Full Disk "
                "Access)\n");
        }
    }
}

void printPackageManagerHelp(const std::vector<std::string>& names, const DepsEnvironment& env) {
    // An unset packageManager function is treated like a system that has no package manager.
    const std::string manager = env.packageManager ? env.packageManager() : std::string();
    // Support is tested by asking for mosh's install command. An empty command means the manager
    // is not supported, so only a plain list of the known missing names is printed.
    if (mosh::InstallCommand(manager, "mosh", env.asRoot).empty()) {
        std::vector<std::string> listed;
        for (const std::string& name : names) {
            if (isKnownDependency(name)) listed.push_back(name);
        }
        // If no known name is left after filtering, nothing is printed, rather than a line ending
        // in an empty list.
        if (!listed.empty()) {
            util::Printf("  No supported package manager found. Install these programs: {}\n",
                         fmt::join(listed, ", "));
        }
        return;
    }
    // InstallCommandForProgram takes asRoot itself. This prefix is for the sshd start lines only:
    // "sudo " plus the line, or the bare line when running as root.
    const std::string_view sudo = env.asRoot ? "" : "sudo ";
    for (const std::string& name : names) {
        if (!isKnownDependency(name)) continue;
        util::Printf("  {}:\n    {}\n", name,
                     mosh::InstallCommandForProgram(manager, name, env.asRoot));
        // Installing sshd is not enough: it also has to be started, so the manager's start lines
        // follow its install command.
        if (name == "sshd") {
            for (std::string_view line : mosh::SSHServerStartLines(manager)) {
                util::Printf("    {}{}\n", sudo, line);
            }
        }
    }
}

}  // namespace

// os and asRoot are read once, when the environment is built, not at each check.
DepsEnvironment defaultDepsEnvironment() {
    return DepsEnvironment{
        .checkTCPPort = &platform::CheckTCPPort,
        .commandExists = &platform::CommandExists,
        .packageManager = &mosh::detectPackageManagerOnce,
        .os = std::string(platform::OSName()),
        .asRoot = platform::IsRoot(),
    };
}

// Missing names keep the order of `deps`. A ready dependency is printed but not returned.
std::vector<std::string> checkDependencies(const std::vector<depCheck>& deps) {
    std::vector<std::string> missing;
    for (const depCheck& dep : deps) {
        if (dep.Ready) {
            util::Printf("  {} {} is ready\n", termcolor::Ok("✓"), dep.Label);
        } else {
            util::Printf("  ⚠ {}\n", dep.Message);
            missing.push_back(dep.Name);
        }
    }
    return missing;
}

util::Result<std::vector<std::string>> CheckDeps(std::int64_t sshPort,
                                                 const DepsEnvironment& env) {
    // sshd counts as ready only if its port answers within 2 seconds through the environment's
    // probe. mosh and tmux count as ready just by having their commands on the system, not by
    // running.
    const bool sshd = platform::LocalPortOpen(sshPort, 2s, env.checkTCPPort);
    const bool mosh = env.commandExists("mosh");
    const bool tmux = env.commandExists("tmux");
    // Each entry is name, ready, label, message. This function has no error path of its own, so
    // the result holds the missing names.
    return checkDependencies({
        {"sshd", sshd, "sshd", "sshd is not running"},
        {"mosh", mosh, "mosh", "mosh is missing"},
        {"tmux", tmux, "tmux", "tmux is missing"},
    });
}

void printInstallHelp(const std::vector<std::string>& names, const DepsEnvironment& env) {
    // Only the exact value "darwin" gets the macOS help. "linux", "freebsd" and any other value go
    // to the package-manager path.
    if (env.os == "darwin") {
        printMacOSHelp(names, env);
    } else {
        printPackageManagerHelp(names, env);
    }
}

void GetInstallInstructions(const std::vector<std::string>& names, const DepsEnvironment& env) {
    // An empty list prints nothing, not even the blank line, so a system that is fully ready ends
    // at its status lines.
    if (names.empty()) return;
    util::Print("\n");
    printInstallHelp(names, env);
}

// The fields go in a fixed order: ip, SSH port, user, name, key port, token. The separator sits
// between each pair of fields and at neither end, so the six fields give five separators.
std::string pairingPayload(std::string_view ip, std::int64_t sshPort, std::string_view user,
                           std::string_view name, int keyPort, std::string_view token) {
    const std::string_view sep = config::kPairingSeparator;
    return fmt::format("{}{}{}{}{}{}{}{}{}{}{}", ip, sep, sshPort, sep, user, sep, name, sep,
                       keyPort, sep, token);
}

}  // namespace cmd
