#include "cmd/pair.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agents/hooks.hpp"
#include "build_info.hpp"
#include "cmd/commands.hpp"
#include "cmd/login.hpp"
#include "config/endpoints.hpp"
#include "platform/platform.hpp"
#include "qr/qr.hpp"
#include "termcolor/termcolor.hpp"
#include "tmux/tmux.hpp"
#include "util/deadline.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// The largest key port, so a payload checked with it holds every real one.
constexpr int kWidestPort = 65535;

std::string orDefault(const std::string& value, const std::function<std::string()>& fallback) {
    return value.empty() && fallback ? fallback() : value;
}

// An interrupt while a step runs ends `pair` as it ends the wait: the program the step ran
// is killed, and the command stops there.
util::Status cancelled() {
    util::Print("Cancelled.\n");
    return util::Ok();
}

}  // namespace

cli::Command& pairCmd() {
    static cli::Command command{
        .Name = "pair",
        .ShortHelp = "Pair with phone via QR code for SSH access",
        .LongHelp =
            "Generate a QR code containing SSH connection info.\n\nVopsel can scan this QR code to "
            "pair this PC as an SSH host.\nRequires Tailscale to be running.",
        .Run = runPair,
    };
    return command;
}

PairEnvironment defaultPairEnvironment() {
    return PairEnvironment{
        .deps = defaultDepsEnvironment(),
        .tailscale = nullptr,
        .login = [](const util::Context& context,
                    config::Config& record) { return performLogin(context, record); },
        .username = &platform::GetUsername,
        .hostname = &platform::GetHostname,
        .configureMouse = [](const util::Context& context) { tmux::ConfigureMouse(context); },
        .installHooks = [] { return agents::NewHookManager().Install(); },
        .generateToken = &sshkey::GenerateToken,
    };
}

util::Status runPair(const util::Context& context, const Args&, const cli::FlagMap&) {
    return runPairWith(context, defaultPairEnvironment());
}

void printTailscaleHelp(tailscale::Status status, const util::Error& error, std::string_view os) {
    util::Printf("Tailscale unavailable: {}\n\n", error.message());
    switch (status) {
        case tailscale::Status::NotInstalled:
            util::Printf("Installation:\n{}\n", tailscale::GetHelpFor(os, status));
            break;
        case tailscale::Status::NotLoggedIn:
        case tailscale::Status::Stopped:
        case tailscale::Status::NoIP:
            util::Print("To start, run:\ntailscale up\n");
            break;
        default:
            util::Printf("{}\n", tailscale::GetHelpFor(os, status));
            break;
    }
}

void printPairSuccess(std::int64_t sshPort, const DepsEnvironment& env) {
    util::Print(termcolor::Ok("\n✓ Pairing complete!") + "\n\n");
    if (!platform::LocalPortOpen(sshPort, 2s, env.checkTCPPort)) {
        util::Print("  ⚠ sshd is not running. Start it first:\n");
        printInstallHelp({"sshd"}, env);
        util::Print("\n");
    }
    util::Print(
        "  ── On this PC ──\n"
        "    tmux ls                    # list sessions\n"
        "    tmux new -A -s main-claude # create or attach\n"
        "    tmux new -A -s dev-gemini  # create another\n"
        "    claude / gemini / codex    # run any agent CLI\n"
        "\n"
        "  ── On your phone ──\n"
        "    Open Vopsel → tap this PC → you're in\n"
        "    Double-tap terminal for shortcut panel\n"
        "\n"
        "  Session name ending with \"-claude\"/\"-gemini\"/\"-codex\"\n"
        "  auto-matches the shortcut panel.\n"
        "\n"
        "  Docs: " VOPSEL_DOCS_URL "\n");
}

void waitForKey(const util::Context& context, sshkey::KeySignal& keyReceived, std::int64_t sshPort,
                const PairEnvironment& env) {
    const auto start = std::chrono::steady_clock::now();
    const util::Deadline deadline(start + env.deadline);
    const util::Deadline notice(start + env.notice);
    bool noticed = false;
    while (true) {
        const auto wait = noticed ? deadline.Left() : std::min(notice.Left(), deadline.Left());
        switch (keyReceived.Wait(context, wait)) {
            case sshkey::KeySignal::WaitResult::Key:
                printPairSuccess(sshPort, env.deps);
                return;
            case sshkey::KeySignal::WaitResult::Cancelled:
                util::Print("Cancelled.\n");
                return;
            case sshkey::KeySignal::WaitResult::TimedOut:
                break;
        }
        if (deadline.Passed()) {
            util::Print(
                "Timed out waiting for public key. SSH host info was still added to phone.\n");
            return;
        }
        if (!noticed && notice.Passed()) {
            noticed = true;
            util::Print(termcolor::SprintfWarn("  → Phone scanned, waiting for key push...") +
                        "\n");
        }
    }
}

util::Status runPairWith(const util::Context& context, const PairEnvironment& env) {
    auto loaded = config::Load();
    if (!loaded) return loaded.error().wrap("failed to load config");
    config::Config record = std::move(*loaded);

    if (!record.IsLoggedIn()) {
        util::Print("Login required before pairing.\n");
        if (auto email = env.login(context, record); !email) {
            return email.error().wrap("login failed");
        }
        auto reloaded = config::Load();
        if (!reloaded) return reloaded.error().wrap("failed to reload config after login");
        record = std::move(*reloaded);
    }

    util::Print("Checking Tailscale...\n");
    tailscale::Client& tailscale = env.tailscale ? *env.tailscale : tailscale::Default();
    auto ip = tailscale.GetIP(&context);
    if (!ip) {
        if (context.cancelled()) return cancelled();
        printTailscaleHelp(tailscale.GetStatus(&context).status, ip.error(), env.deps.os);
        return util::Error("tailscale required");
    }
    util::Printf("  Tailscale IP: {}\n", termcolor::Ok(*ip));

    const std::int64_t sshPort =
        record.PCInfo.SSHPort == 0 ? config::kDefaultSSHPort : record.PCInfo.SSHPort;
    const std::string user = orDefault(record.PCInfo.SSHUsername, env.username);
    const std::string name = orDefault(record.PCInfo.Hostname, env.hostname);

    util::Print("Checking dependencies...\n");
    auto missing = CheckDeps(sshPort, env.deps);
    if (!missing) return missing.error().wrap("failed to check dependencies");
    if (!missing->empty()) {
        GetInstallInstructions(*missing, env.deps);
        util::Print("\n  Install the missing tools above, then re-run: vopsel pair\n");
        return util::errorf("missing dependencies: {}", fmt::join(*missing, ", "));
    }
    if (context.cancelled()) return cancelled();

    if (auto shortcuts = config::InitShortcutsFile(); !shortcuts) {
        util::Printf("  ⚠ Failed to create shortcuts config: {}\n", shortcuts.error().message());
    }
    if (env.configureMouse) env.configureMouse(context);
    if (context.cancelled()) return cancelled();
    if (auto hooks = env.installHooks(); !hooks) {
        util::Printf("  ⚠ Failed to install notification hooks: {}\n", hooks.error().message());
    } else {
        util::Print("  Notification hooks installed\n");
    }

    auto token = env.generateToken();
    if (!token) return token.error().wrap("failed to generate pair token");

    // Only a configured name of thousands of bytes makes the code too large; that is known
    // now, before anything listens on the network.
    if (auto fits = qr::renderQR(pairingPayload(*ip, sshPort, user, name, kWidestPort, *token));
        !fits) {
        return fits.error().wrap("failed to generate QR code");
    }

    auto keyReceived = std::make_shared<sshkey::KeySignal>();
    auto server = sshkey::StartKeyReceiveServer(*ip, *token, keyReceived, env.keyServer);
    if (!server) return server.error().wrap("failed to start key receive server");
    const int keyPort = (*server)->port();

    util::Printf("  Key service:  http://{}:{}{}\n", termcolor::Ok(*ip), keyPort,
                 config::kSSHKeyPath);

    const std::string payload = pairingPayload(*ip, sshPort, user, name, keyPort, *token);
    auto code = qr::renderQR(payload);
    if (!code) {
        (*server)->Close();
        return code.error().wrap("failed to generate QR code");
    }

    util::Printf(
        "\nSSH Connection Info:\n"
        "  Host:     {}\n"
        "  Port:     {}\n"
        "  Username: {}\n"
        "  Name:     {}\n"
        "\n"
        "Scan the QR code below with Vopsel to add this PC:\n"
        "\n"
        "{}"
        "\n"
        "Waiting for public key from phone (10min timeout)...\n",
        *ip, sshPort, user, name, *code);

    waitForKey(context, *keyReceived, sshPort, env);
    (*server)->Close();
    return util::Ok();
}

}  // namespace cmd
