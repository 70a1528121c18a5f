#include "cmd/pair_utils.hpp"

#include <dlfcn.h>
#include <qrencode.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "mosh/mosh.hpp"
#include "mosh/packages.hpp"
#include "platform/platform.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"
#include "util/syserror.hpp"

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

namespace {

// The QR encoder is opened when `pair` first draws a code, not linked: as a dependency of the
// executable the loader would map and relocate it, with its own dependencies, at every start of
// the tool, and every agent hook would pay for it.
struct QREncoder {
    decltype(&QRcode_encodeData) encodeData = nullptr;
    decltype(&QRcode_free) free = nullptr;
};

#ifndef VOPSEL_QRENCODE_LIBRARY
#if defined(__APPLE__)
#define VOPSEL_QRENCODE_LIBRARY "libqrencode.4.dylib"
#else
#define VOPSEL_QRENCODE_LIBRARY "libqrencode.so.4"
#endif
#endif

util::Result<QREncoder> loadQREncoder() {
    void* library = dlopen(VOPSEL_QRENCODE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return util::errorf("failed to load the QR code library: {}", dlerror());
    }
    QREncoder encoder;
    encoder.encodeData =
        reinterpret_cast<decltype(encoder.encodeData)>(dlsym(library, "QRcode_encodeData"));
    encoder.free = reinterpret_cast<decltype(encoder.free)>(dlsym(library, "QRcode_free"));
    if (encoder.encodeData == nullptr || encoder.free == nullptr) {
        return util::errorf("failed to load the QR code library: {}", VOPSEL_QRENCODE_LIBRARY);
    }
    return encoder;
}

}  // namespace

util::Result<std::string> renderQR(std::string_view payload) {
    // Opened once and kept for the life of the process.
    static const util::Result<QREncoder> encoder = loadQREncoder();
    if (!encoder) return encoder.error();
    errno = 0;
    std::unique_ptr<QRcode, decltype(encoder->free)> code(
        encoder->encodeData(static_cast<int>(payload.size()),
                            reinterpret_cast<const unsigned char*>(payload.data()), 0,
                            QR_ECLEVEL_L),
        encoder->free);
    if (!code) {
        if (errno == ERANGE) {
            return util::errorf("pairing data of {} bytes is too long for a QR code",
                                payload.size());
        }
        return util::Error(util::ErrnoText(errno));
    }
    const auto size = static_cast<std::size_t>(code->width);
    std::vector<std::vector<bool>> dark(size, std::vector<bool>(size));
    for (std::size_t row = 0; row < size; ++row) {
        for (std::size_t col = 0; col < size; ++col) {
            dark[row][col] = (code->data[row * size + col] & 1) != 0;
        }
    }
    return renderModules(dark);
}

}  // namespace cmd
