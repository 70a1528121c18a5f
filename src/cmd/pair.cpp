/*
 * Runs `vopsel pair`. It makes sure the user is signed in, finds this PC's Tailscale address and
 * checks dependencies. It then sets up tmux mouse support, notification hooks and a shortcuts
 * file. Finally it shows a QR code with the SSH details and a token and waits for the phone's
 * public key at a key receive server. Every outside effect goes through PairEnvironment, whose
 * unset members Complete fills with the real implementations. WaitForKey and PrintPairSuccess
 * complete the environment themselves too.
 */
#include "cmd/pair.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account/login.hpp"
#include "agents/hooks.hpp"
#include "build_info.hpp"
#include "cmd/dependency_report.hpp"
#include "cmd/install_help.hpp"
#include "config/defaulted_text.hpp"
#include "config/endpoints.hpp"
#include "config/shortcuts.hpp"
#include "doctor/dependency_probes.hpp"
#include "pkgmgr/pkgmgr.hpp"
#include "platform/exec.hpp"
#include "platform/user.hpp"
#include "qr/qr.hpp"
#include "termcolor/termcolor.hpp"
#include "tmux/tmux.hpp"
#include "util/deadline.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

// The largest key port, so a payload checked with it holds every real one.
constexpr int kWidestPort = 65535;

// The fallback runs only when the value is empty, so the username or hostname lookup is skipped
// when the config already names one.
std::string OrDefault(const std::string& value, const std::function<std::string()>& fallback) {
    return value.empty() ? fallback() : value;
}

// An interrupt while a step runs ends `pair` as it ends the wait: the program the step ran
// is killed, and the command stops there.
util::Status Cancelled() {
    // Returns success, so an interrupt is reported as a cancellation rather than a failure.
    util::Print("Cancelled.\n");
    return util::Ok();
}

}  // namespace

cli::Command& PairCmd() {
    static cli::Command command{
        .name = "pair",
        .short_help = "Pair with phone via QR code for SSH access",
        .long_help =
            "Generate a QR code containing SSH connection info.\n\nVopsel can scan this QR code to "
            "pair this PC as an SSH host.\nRequires Tailscale to be running.",
        .run = RunPair,
    };
    return command;
}

// Each member is filled only when unset, so a caller's replacements survive, and doctor::Complete
// does the same for the probes. The system Tailscale client is owned by the shared
// system_tailscale, because `tailscale` is a plain pointer. Copies of the environment share that
// client.
PairEnvironment Complete(PairEnvironment env) {
    platform::CommandRunner& runner = platform::SystemRunner();
    env.probes = doctor::Complete(std::move(env.probes), runner);
    if (!env.package_manager) {
        // Detection is deferred until something calls package_manager, instead of running when the
        // environment is completed.
        env.package_manager = [&runner] { return pkgmgr::DetectPackageManager(runner); };
    }
    if (env.tailscale == nullptr) {
        env.system_tailscale = std::make_shared<tailscale::Client>(runner);
        env.tailscale = env.system_tailscale.get();
    }
    if (!env.login) {
        env.login = [](config::Config& record) {
            return account::PerformLogin(record, util::StdoutWriter());
        };
    }
    if (!env.username) env.username = &platform::EnvOrUserDatabaseName;
    if (!env.hostname) env.hostname = &platform::OsHostnameOrUnknown;
    if (!env.configure_mouse) {
        env.configure_mouse = [](const util::Context& context) {
            tmux::ConfigureMouse(context, util::StdoutWriter());
        };
    }
    if (!env.install_hooks) env.install_hooks = [] { return agents::NewHookManager().Install(); };
    if (!env.generate_token) env.generate_token = &sshkey::GenerateToken;
    return env;
}

util::Status RunPair(const util::Context& context, const std::vector<std::string>&,
                     const cli::FlagMap&) {
    return RunPairWith(context, {});
}

void PrintTailscaleHelp(tailscale::BackendState state, const util::Error& error,
                        std::string_view os) {
    util::Printf("Tailscale unavailable: {}\n\n", error.Message());
    // Not installed gets this OS's install instructions. The three states where Tailscale is
    // installed but not up share the `tailscale up` hint. Any other state gets GetHelpFor's text.
    switch (state) {
        case tailscale::BackendState::kNotInstalled:
            util::Printf("Installation:\n{}\n", tailscale::GetHelpFor(os, state));
            break;
        case tailscale::BackendState::kNotLoggedIn:
        case tailscale::BackendState::kStopped:
        case tailscale::BackendState::kNoIp:
            util::Print("To start, run:\ntailscale up\n");
            break;
        default:
            util::Printf("{}\n", tailscale::GetHelpFor(os, state));
            break;
    }
}

void PrintPairSuccess(std::int64_t ssh_port, PairEnvironment env) {
    env = Complete(std::move(env));
    util::Print(termcolor::OkText("\n✓ Pairing complete!") + "\n\n");
    // The success banner is printed first. A dead sshd on the port only adds a warning with
    // install help.
    if (!doctor::SshdAnswers(ssh_port, env.probes)) {
        util::Print("  ⚠ sshd is not running. Start it first:\n");
        PrintInstallHelp({"sshd"}, env);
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

void WaitForKey(const util::Context& context, sshkey::KeySignal& key_received,
                std::int64_t ssh_port, PairEnvironment env) {
    env = Complete(std::move(env));
    const auto start = std::chrono::steady_clock::now();
    const util::Deadline deadline(start + env.deadline);
    const util::Deadline notice(start + env.notice);
    bool noticed = false;
    while (true) {
        // Until the notice is shown, each wait is cut at the notice time so the notice can be
        // printed then; afterwards the wait runs to the deadline. Example: with a notice at 30 s
        // and a deadline at 600 s, the first wait lasts at most 30 s and the next up to 570 s.
        const auto wait = noticed ? deadline.Left() : std::min(notice.Left(), deadline.Left());
        switch (key_received.Wait(context, wait)) {
            case sshkey::KeySignal::WaitResult::kKey:
                PrintPairSuccess(ssh_port, env);
                return;
            case sshkey::KeySignal::WaitResult::kCancelled:
                util::Print("Cancelled.\n");
                return;
            case sshkey::KeySignal::WaitResult::kTimedOut:
                // A timed-out wait falls through to the checks below. If neither time has passed,
                // the loop simply waits again.
                break;
        }
        // The deadline is tested first, so when both times have passed the timeout message wins
        // and no notice is printed.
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

util::Status RunPairWith(const util::Context& context, PairEnvironment env) {
    env = Complete(std::move(env));
    auto loaded = config::Load(util::StderrWriter());
    if (!loaded) return loaded.error().Wrap("failed to load config");
    config::Config record = std::move(*loaded);

    if (!record.IsLoggedIn()) {
        util::Print("Login required before pairing.\n");
        if (auto email = env.login(record); !email) {
            return email.error().Wrap("login failed");
        }
        // Loaded again after the sign-in, so the rest of the command works from the configuration
        // as stored at that point.
        auto reloaded = config::Load(util::StderrWriter());
        if (!reloaded) return reloaded.error().Wrap("failed to reload config after login");
        record = std::move(*reloaded);
    }

    util::Print("Checking Tailscale...\n");
    tailscale::Client& tailscale = *env.tailscale;
    auto ip = tailscale.GetIp(&context);
    if (!ip) {
        // If an interrupt made the lookup fail, "Cancelled." is printed and the command succeeds,
        // instead of showing Tailscale help.
        if (context.Cancelled()) return Cancelled();
        PrintTailscaleHelp(tailscale.GetStatus(&context).status, ip.error(), env.os);
        return util::Error("tailscale required");
    }
    util::Printf("  Tailscale IP: {}\n", termcolor::OkText(*ip));

    const std::int64_t ssh_port =
        record.pc_info.ssh_port == 0 ? config::kDefaultSshPort : record.pc_info.ssh_port;
    const std::string user = OrDefault(record.pc_info.ssh_username, env.username);
    const std::string name = OrDefault(record.pc_info.hostname, env.hostname);

    util::Print("Checking dependencies...\n");
    auto missing = ProbeDependencies(ssh_port, env.probes);
    if (!missing) return missing.error().Wrap("failed to check dependencies");
    if (!missing->empty()) {
        PrintInstallHelpForMissing(*missing, env);
        util::Print("\n  Install the missing tools above, then re-run: vopsel pair\n");
        // Example: missing {"tmux", "sshd"} ends with the error "missing dependencies: tmux,
        // sshd".
        return util::Errorf("missing dependencies: {}", fmt::join(*missing, ", "));
    }
    if (context.Cancelled()) return Cancelled();

    if (auto shortcuts = config::InitShortcutsFile(); !shortcuts) {
        util::Printf("  ⚠ Failed to create shortcuts config: {}\n", shortcuts.error().Message());
    }
    // Failures of the shortcuts file and the hooks only print a warning. configure_mouse reports
    // nothing, and an interrupt during it is checked right after.
    env.configure_mouse(context);
    if (context.Cancelled()) return Cancelled();
    if (auto hooks = env.install_hooks(); !hooks) {
        util::Printf("  ⚠ Failed to install notification hooks: {}\n", hooks.error().Message());
    } else {
        util::Print("  Notification hooks installed\n");
    }

    auto token = env.generate_token();
    if (!token) return token.error().Wrap("failed to generate pair token");

    // Only a configured name of thousands of bytes makes the code too large; that is known
    // now, before anything listens on the network.
    if (auto fits =
            qr::RenderQr(config::PairingPayload(*ip, ssh_port, user, name, kWidestPort, *token));
        !fits) {
        return fits.error().Wrap("failed to generate QR code");
    }

    // Shared between the server, which is handed it, and WaitForKey, which waits on it.
    auto key_received = std::make_shared<sshkey::KeySignal>();
    auto server = sshkey::StartKeyReceiveServer(*ip, *token, key_received, env.key_server);
    if (!server) return server.error().Wrap("failed to start key receive server");
    // The key port is known only once the server has started, so the real payload is built after
    // that. The trial render with kWidestPort has already shown that a payload this size fits.
    const int key_port = (*server)->Port();

    util::Printf("  Key service:  http://{}:{}{}\n", termcolor::OkText(*ip), key_port,
                 config::kSshKeyPath);

    const std::string payload = config::PairingPayload(*ip, ssh_port, user, name, key_port, *token);
    auto code = qr::RenderQr(payload);
    // The server is already listening, so it is closed before the error is returned.
    if (!code) {
        (*server)->Close();
        return code.error().Wrap("failed to generate QR code");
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
        *ip, ssh_port, user, name, *code);

    // WaitForKey returns on a key, a cancellation or a timeout. In every one of these cases the
    // server is closed and success is returned.
    WaitForKey(context, *key_received, ssh_port, env);
    (*server)->Close();
    return util::Ok();
}

}  // namespace cmd
