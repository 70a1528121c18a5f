#include "cmd/pair_utils.hpp"

#include <qrcodegen.h>

#include <algorithm>
#include <array>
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

bool isKnownDependency(std::string_view name) {
    return name == "sshd" || name == "mosh" || name == "tmux";
}

void printMacOSHelp(const std::vector<std::string>& names, const DepsEnvironment& env) {
    const mosh::PackageManagers found = mosh::findPackageManager(env.commandExists);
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
    const std::string manager = env.packageManager ? env.packageManager() : std::string();
    if (mosh::InstallCommand(manager, "mosh", env.asRoot).empty()) {
        std::vector<std::string> listed;
        for (const std::string& name : names) {
            if (isKnownDependency(name)) listed.push_back(name);
        }
        if (!listed.empty()) {
            util::Printf("  No supported package manager found. Install these programs: {}\n",
                         fmt::join(listed, ", "));
        }
        return;
    }
    const std::string_view sudo = env.asRoot ? "" : "sudo ";
    for (const std::string& name : names) {
        if (!isKnownDependency(name)) continue;
        util::Printf("  {}:\n    {}\n", name,
                     mosh::InstallCommandForProgram(manager, name, env.asRoot));
        if (name == "sshd") {
            for (std::string_view line : mosh::SSHServerStartLines(manager)) {
                util::Printf("    {}{}\n", sudo, line);
            }
        }
    }
}

}  // namespace

DepsEnvironment defaultDepsEnvironment() {
    return DepsEnvironment{
        .checkTCPPort = &platform::CheckTCPPort,
        .commandExists = &platform::CommandExists,
        .packageManager = &mosh::detectPackageManagerOnce,
        .os = std::string(platform::OSName()),
        .asRoot = platform::IsRoot(),
    };
}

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
    const bool sshd = platform::LocalPortOpen(sshPort, 2s, env.checkTCPPort);
    const bool mosh = env.commandExists("mosh");
    const bool tmux = env.commandExists("tmux");
    return checkDependencies({
        {"sshd", sshd, "sshd", "sshd is not running"},
        {"mosh", mosh, "mosh", "mosh is missing"},
        {"tmux", tmux, "tmux", "tmux is missing"},
    });
}

void printInstallHelp(const std::vector<std::string>& names, const DepsEnvironment& env) {
    if (env.os == "darwin") {
        printMacOSHelp(names, env);
    } else {
        printPackageManagerHelp(names, env);
    }
}

void GetInstallInstructions(const std::vector<std::string>& names, const DepsEnvironment& env) {
    if (names.empty()) return;
    util::Print("\n");
    printInstallHelp(names, env);
}

std::string pairingPayload(std::string_view ip, std::int64_t sshPort, std::string_view user,
                           std::string_view name, int keyPort, std::string_view token) {
    const std::string_view sep = config::kPairingSeparator;
    return fmt::format("{}{}{}{}{}{}{}{}{}{}{}", ip, sep, sshPort, sep, user, sep, name, sep,
                       keyPort, sep, token);
}

std::string renderModules(const std::vector<std::vector<bool>>& dark) {
    const std::size_t size = dark.size();
    const std::size_t width = size + 8;
    auto repeat = [](std::string_view glyph, std::size_t count) {
        std::string line;
        for (std::size_t i = 0; i < count; ++i) line += glyph;
        return line + "\n";
    };
    const std::string lightLine = repeat("█", width);
    std::string text = lightLine + lightLine;
    for (std::size_t row = 0; row < size; row += 2) {
        std::string line = "████";
        for (std::size_t col = 0; col < size; ++col) {
            const bool upper = dark[row][col];
            const bool lower = row + 1 < size && dark[row + 1][col];
            // The glyphs' ink is light; the terminal's background shows the dark modules.
            if (!upper && !lower) {
                line += "█";
            } else if (!upper) {
                line += "▀";
            } else if (!lower) {
                line += "▄";
            } else {
                line += " ";
            }
        }
        text += line + "████\n";
    }
    return text + lightLine + repeat("▀", width);
}

util::Result<std::string> renderQR(std::string_view payload) {
    auto tooLong = [&] {
        return util::errorf("pairing data of {} bytes is too long for a QR code", payload.size());
    };
    // The encoder works in two caller-owned buffers of the largest symbol's size (under 4 KiB
    // each), the first holding the payload on the way in.
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> data{};
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> code{};
    if (payload.size() > data.size()) return tooLong();
    std::copy(payload.begin(), payload.end(), data.begin());
    // Level L exactly: unless told not to, the encoder raises the level whenever the payload
    // still fits in the same version.
    if (!qrcodegen_encodeBinary(data.data(), payload.size(), code.data(), qrcodegen_Ecc_LOW,
                                qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO,
                                /*boostEcl=*/false)) {
        return tooLong();
    }
    const int size = qrcodegen_getSize(code.data());
    std::vector<std::vector<bool>> dark(static_cast<std::size_t>(size),
                                        std::vector<bool>(static_cast<std::size_t>(size)));
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            dark[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] =
                qrcodegen_getModule(code.data(), col, row);
        }
    }
    return renderModules(dark);
}

}  // namespace cmd
