#include "mosh/mosh.hpp"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pkgmgr/pkgmgr.hpp"
#include "util/deadline.hpp"
#include "util/utf8.hpp"

namespace mosh {
namespace {

using namespace std::chrono_literals;

// White space as the version patterns mean it: ASCII space, tab, form feed, CR, LF.
bool IsPatternSpace(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the digit run at `pos`.
std::size_t DigitsAt(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && IsDigit(text[end])) ++end;
    return end - pos;
}

// Length of "N.N.N" (each N one or more digits, the last one as long as it goes) starting
// exactly at `pos`, or 0.
std::size_t DottedTripleAt(std::string_view text, std::size_t pos) {
    std::size_t at = pos;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return 0;
            ++at;
        }
        const std::size_t digits = DigitsAt(text, at);
        if (digits == 0) return 0;
        at += digits;
    }
    return at - pos;
}

// `\(?mosh\s+(\d+\.\d+\.\d+)`, leftmost match: the captured numbers. The optional
// parenthesis changes where a match starts, never what it captures, so matching from "mosh"
// finds the same leftmost capture.
std::optional<std::string_view> MatchMoshVersion(std::string_view line) {
    for (std::size_t start = line.find("mosh"); start != std::string_view::npos;
         start = line.find("mosh", start + 1)) {
        std::size_t at = start + 4;
        const std::size_t spaces_from = at;
        while (at < line.size() && IsPatternSpace(line[at])) ++at;
        if (at == spaces_from) continue;
        if (const std::size_t length = DottedTripleAt(line, at); length > 0) {
            return line.substr(at, length);
        }
    }
    return std::nullopt;
}

// `(\d+\.\d+\.\d+)`, leftmost match.
std::optional<std::string_view> MatchDottedTriple(std::string_view line) {
    for (std::size_t start = 0; start < line.size(); ++start) {
        if (const std::size_t length = DottedTripleAt(line, start); length > 0) {
            return line.substr(start, length);
        }
    }
    return std::nullopt;
}

// Runs `name --version` and gives its parsed version; empty when the run fails.
std::string ProbeVersion(platform::CommandRunner& runner, std::string_view name,
                         const platform::RunOptions& options) {
    auto result = runner.RunWithOutput(name, {"--version"}, options);
    if (!result.status) return {};
    // The runner keeps the two streams apart; mosh writes its version on stdout, and
    // stderr follows it for a program that writes there instead.
    std::string output = std::move(result.stdout_text);
    if (!result.stderr_text.empty()) {
        if (!output.empty()) output += '\n';
        output += result.stderr_text;
    }
    return ParseVersion(output);
}

util::Status RunPackageCommand(platform::CommandRunner& runner, const util::Context& ctx,
                               const pkgmgr::PackageCommand& command) {
    // The package manager runs through sudo, which may ask for a password on the terminal.
    return runner.RunWithOutput(command.program, command.args, {.context = &ctx, .terminal = true})
        .status;
}

// Reports "Installing via <manager>" and runs the install line; an unknown manager fails
// with "unsupported package manager: <manager>" and runs nothing.
util::Status RunPackageInstall(platform::CommandRunner& runner, const util::Context& ctx,
                               std::string_view manager, bool as_root, const util::Writer& out) {
    const auto command = pkgmgr::InstallCommandLine(manager, "mosh", as_root);
    if (!command) return util::Errorf("unsupported package manager: {}", manager);
    out(fmt::format("Installing via {}\n", manager));
    return RunPackageCommand(runner, ctx, *command);
}

// Reports "Updating package list: <manager>" and runs the refresh line: true when it ran. A
// manager without one gives false and no error, and reports nothing.
util::Result<bool> RunPackageUpdate(platform::CommandRunner& runner, const util::Context& ctx,
                                    std::string_view manager, bool as_root,
                                    const util::Writer& out) {
    const auto command = pkgmgr::UpdateCommandLine(manager, as_root);
    if (!command) return false;
    out(fmt::format("Updating package list: {}\n", manager));
    if (auto status = RunPackageCommand(runner, ctx, *command); !status) return status.error();
    return true;
}

// Parses a whole decimal integer with an optional sign; nullopt for anything else,
// including a number out of range.
std::optional<int> ParseInt(std::string_view text) {
    // from_chars reads a '-' but not a '+'.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::string ParseVersion(std::string_view output) {
    const std::string_view line = output.substr(0, output.find('\n'));
    if (auto version = MatchMoshVersion(line)) return std::string(*version);
    if (auto version = MatchDottedTriple(line)) return std::string(*version);
    return std::string(util::TrimUnicodeSpace(line));
}

template <typename T, typename Compute>
T Probes::Answer(std::optional<T>& once, Compute compute) {
    if (!once) once = compute();
    return *once;
}

std::string Probes::PackageManager() {
    return Answer(package_manager_, [this] { return pkgmgr::DetectPackageManager(runner_); });
}

bool Probes::MoshPresent() {
    return Answer(mosh_, [this] { return runner_.Exists("mosh"); });
}

bool Probes::MoshServerPresent() {
    return Answer(mosh_server_, [this] { return runner_.Exists("mosh-server"); });
}

util::Result<int> GetMacOsVersionNumber(platform::CommandRunner& runner, const util::Context& ctx) {
    auto output = runner.Run("sw_vers", {"-productVersion"}, platform::RunOptions{&ctx});
    if (!output) return output.error();
    const std::string_view text = util::TrimUnicodeSpace(*output);
    const std::size_t dot = text.find('.');
    const std::string_view first = text.substr(0, dot);
    const auto major = ParseInt(first);
    if (!major) return util::Errorf("unexpected macOS version \"{}\"", text);
    if (*major == 10 && dot != std::string_view::npos) {
        const std::string_view rest = text.substr(dot + 1);
        return ParseInt(rest.substr(0, rest.find('.'))).value_or(10);
    }
    return *major;
}

Installer::Installer(platform::CommandRunner& runner, Probes& probes, Host host)
    : runner_(&runner), probes_(&probes), host_(std::move(host)) {
    if (!host_.is_wsl) host_.is_wsl = &platform::IsWsl;
    if (!host_.is_root) host_.is_root = &platform::IsRoot;
}

InstallInfo Installer::CheckInstallation(const util::Context& ctx) {
    InstallInfo info;
    const platform::RunOptions options{&ctx};
    if (probes_->MoshPresent()) {
        info.client_installed = true;
        info.client_version = ProbeVersion(*runner_, "mosh", options);
    }
    if (probes_->MoshServerPresent()) {
        info.server_installed = true;
        info.server_version = ProbeVersion(*runner_, "mosh-server", options);
    }
    return info;
}

util::Status Installer::Install(const util::Context& ctx, const util::Writer& out) {
    const std::string os = host_.is_wsl() ? "linux" : host_.os;
    const bool as_root = host_.is_root();
    util::Status installed;
    if (os == "linux") {
        installed = InstallLinux(ctx, as_root, out);
    } else if (os == "darwin") {
        installed = InstallMacOs(ctx, as_root, out);
    } else if (os == "freebsd") {
        installed = InstallFreeBsd(ctx, as_root, out);
    } else {
        return util::Errorf("unsupported OS: {}", os);
    }
    if (!installed) return installed;
    return Verify(ctx, out);
}

util::Status Installer::Verify(const util::Context& ctx, const util::Writer& out) {
    out("Verifying installation...\n");
    const util::Deadline deadline(std::chrono::steady_clock::now() + 30s);
    // The answers cached before the installation are stale by now, so the path is searched
    // again.
    auto probe = [&](std::string_view name) {
        if (deadline.Passed()) return std::string();
        return ProbeVersion(*runner_, name, platform::RunOptions{&ctx, deadline.Left()});
    };
    InstallInfo info;
    if (runner_->Exists("mosh")) {
        info.client_installed = true;
        info.client_version = probe("mosh");
    }
    if (runner_->Exists("mosh-server")) {
        info.server_installed = true;
        info.server_version = probe("mosh-server");
    }

    if (!info.server_installed) return util::Error("failed to verify mosh-server installation");
    if (!info.client_installed) out("Warning: mosh client not installed\n");
    out(fmt::format("mosh server installed: {}\n", info.server_version));
    if (info.client_installed) out(fmt::format("mosh client version: {}\n", info.client_version));
    out("\n");
    return util::Ok();
}

util::Status Installer::InstallLinux(const util::Context& ctx, bool as_root,
                                     const util::Writer& out) {
    const std::string manager = probes_->PackageManager();
    if (manager.empty()) return util::Error("no supported package manager found");
    out(fmt::format("Detected package manager: {}\n", manager));

    if (manager != "dnf" && manager != "yum") {
        auto updated = RunPackageUpdate(*runner_, ctx, manager, as_root, out);
        if (!updated) return updated.error().Wrap("failed to update package list");
        if (*updated) out(fmt::format("Package list updated: {}\n", manager));
    }

    if (auto status = RunPackageInstall(*runner_, ctx, manager, as_root, out); !status) {
        return status.error().Wrap("failed to install mosh");
    }
    return util::Ok();
}

util::Status Installer::InstallMacOs(const util::Context& ctx, bool as_root,
                                     const util::Writer& out) {
    const auto version = GetMacOsVersionNumber(*runner_, ctx);
    if (!version) return InstallMacOsBrew(ctx, out);
    // Homebrew supports only the recent releases; older ones go to MacPorts even when an
    // old Homebrew is still there. A failed Homebrew run falls through to MacPorts.
    if (*version >= 14 && runner_->Exists("brew") && InstallMacOsBrew(ctx, out)) return util::Ok();
    if (runner_->Exists("port") && InstallMacOsPort(ctx, as_root, out)) return util::Ok();
    return util::Errorf("install mosh manually: {}", kMoshWebsite);
}

util::Status Installer::InstallMacOsBrew(const util::Context& ctx, const util::Writer& out) {
    out("Detected Homebrew, installing mosh...\n");
    if (auto status =
            runner_->RunWithOutput("brew", {"install", "mosh"}, {.context = &ctx, .terminal = true})
                .status;
        !status) {
        return status.error().Wrap("failed to install mosh");
    }
    return util::Ok();
}

util::Status Installer::InstallMacOsPort(const util::Context& ctx, bool as_root,
                                         const util::Writer& out) {
    out("Detected MacPorts, installing mosh...\n");
    const platform::RunOptions options{.context = &ctx, .terminal = true};
    if (!as_root) {
        out("Sudo password required for MacPorts...\n");
        // Asks for the password on the terminal now, so the piped line below finds it cached.
        if (auto status = runner_->RunWithOutput("sudo", {"-v"}, options).status; !status) {
            return status.error().Wrap("failed to install mosh");
        }
    }
    out("Installing mosh via MacPorts...\n");
    const std::string line =
        as_root ? "echo 'y' | port install mosh" : "echo 'y' | sudo port install mosh";
    if (auto status = runner_->RunWithOutput("bash", {"-c", line}, options).status; !status) {
        return status.error().Wrap("failed to install mosh");
    }
    return util::Ok();
}

util::Status Installer::InstallFreeBsd(const util::Context& ctx, bool as_root,
                                       const util::Writer& out) {
    if (!as_root && !runner_->Exists("sudo")) return util::Error("sudo is required on FreeBSD");
    if (!runner_->Exists("pkg")) return util::Error("pkg is required on FreeBSD");
    out("Installing via pkg...\n");
    pkgmgr::PackageCommand command{"sudo", {"pkg", "install", "-y", "net-im/mosh"}};
    if (as_root) command = {"pkg", {"install", "-y", "net-im/mosh"}};
    if (auto status = RunPackageCommand(*runner_, ctx, command); !status) {
        return status.error().Wrap("failed to install mosh");
    }
    return util::Ok();
}

}  // namespace mosh
