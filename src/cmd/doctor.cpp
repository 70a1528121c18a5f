#include "cmd/doctor.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/defaulted_text.hpp"
#include "config/directory.hpp"
#include "config/machine_id.hpp"
#include "doctor/printer.hpp"
#include "tailscale/tailscale.hpp"
#include "termcolor/termcolor.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace cmd {

cli::Command& DoctorCmd() {
    static cli::Command command{
        .name = "doctor",
        .short_help = "System overview and diagnostics",
        .long_help =
            "Show system information and run diagnostic checks.\n\nSystem overview includes:\n  • "
            "Configuration file and key settings\n  • Tailscale status and device list\n  • "
            "Version and machine identity\n\nDiagnostic checks include:\n  • Tailscale status\n  • "
            "Config file permissions\n  • SSH service status\n  • mosh installation (auto-install "
            "if missing)\n  • Notification status\n\nUse --verbose for detailed diagnostic "
            "information.",
        .flags = {{"verbose", "v", "Show detailed diagnostic information", "false"}},
        .run = RunDoctor,
    };
    return command;
}

util::Status RunDoctor(const util::Context& context, const std::vector<std::string>&,
                       const cli::FlagMap&) {
    return DoctorWith(context, {});
}

namespace {

// A peer's own text (its name, its OS) fitted to a column of `limit` bytes: control
// characters go first, so that none reaches the terminal and the cut counts what is shown;
// the cut falls between whole characters, so that a long name in any script stays text.
std::string Cut(std::string_view peer_text, std::size_t limit) {
    std::string text = util::PrintableText(peer_text);
    if (text.size() <= limit) return text;
    text.resize(util::WholeCharactersPrefix(text, limit - 3));
    return text + "...";
}

std::string DeviceLine(std::string_view name, std::string_view os, std::string_view ip,
                       std::string_view status) {
    return "    " + util::PadRight(name, 20) + " " + util::PadRight(os, 12) + " " +
           util::PadRight(ip, 15) + " " + std::string(status) + "\n";
}

}  // namespace

bool PrintSystemOverview(const util::Context& context, const config::Config& settings,
                         tailscale::Client& tailscale, const doctor::Writer& out) {
    using termcolor::BoldText;
    using termcolor::DimText;
    using termcolor::OkText;

    std::string text = "\n" + BoldText("=== System Overview ===") + "\n\n";
    text += fmt::format("  {} {}\n", BoldText("Config:"), DimText(config::GetConfigPath()));
    if (config::Exists()) {
        text += fmt::format("  {}\n", OkText("  ↳ exists"));
    } else {
        text += "    ↳ not found (using defaults)\n";
    }
    const auto& pc = settings.pc_info;
    text += fmt::format("  {} {}@localhost:{} ({})\n", BoldText("  Settings:"),
                        pc.ssh_username.empty() ? "unknown" : pc.ssh_username.value(), pc.ssh_port,
                        pc.hostname.value());

    text += "\n" + fmt::format("  {}\n", BoldText("Tailscale:"));
    if (auto ip = tailscale.GetIp(&context)) {
        text += fmt::format("  {} {}\n", BoldText("  IP:"), OkText(*ip));
    } else {
        const tailscale::StatusReport report = tailscale.GetStatus(&context);
        text += fmt::format("    IP: {}\n",
                            DimText(fmt::format("{} ({})", ip.error().Message(),
                                                tailscale::BackendStateName(report.status))));
    }
    if (auto peers = tailscale.GetPeers(&context); !peers) {
        text += fmt::format("  {}\n", DimText("  Devices: unavailable"));
    } else if (peers->empty()) {
        text += fmt::format("  {}\n", DimText("  Devices: none"));
    } else {
        std::size_t online = 0;
        for (const auto& peer : *peers) online += peer.online ? 1 : 0;
        text += fmt::format("  {} {} device(s) ({} online):\n", BoldText("  Devices:"),
                            peers->size(), online);
        text += DeviceLine("Name", "OS", "IP", "Status");
        for (const auto& peer : *peers) {
            text +=
                DeviceLine(Cut(peer.host_name, 20), Cut(peer.os, 12), util::PrintableText(peer.ip),
                           peer.online ? OkText("online") : DimText("offline"));
        }
    }
    // The client's run was cut short: what it says is the cut, not the network.
    if (context.Cancelled()) return false;

    const version::Info build = version::current;
    text += "\n" + fmt::format("  {} {}", BoldText("Version:"), DimText(build.String()));
    if (build.commit != "unknown") {
        text += fmt::format("  (commit: {}, built: {})", build.commit, build.date);
    }
    text += "\n";
    auto id = config::GetOrCreateMachineId();
    text += fmt::format("  {} {}\n", BoldText("Machine ID:"),
                        id ? DimText(*id) : DimText("unavailable"));
    text += "\n";
    out(text);
    return true;
}

std::optional<std::string> ReadAnswer(const util::Context& context, platform::Console& console) {
    auto line = console.ReadLine(context);
    // Whatever the read was doing, an interrupt is the user's answer.
    if (context.Cancelled()) return std::nullopt;
    const std::string answer = util::AsciiLower(line && *line ? **line : std::string());
    return std::string(util::TrimUnicodeSpace(answer));
}

void PromptAndFix(const util::Context& context, doctor::Doctor& doctor, doctor::CheckResult& result,
                  platform::Console& console, const doctor::Writer& out) {
    out("  Fix now? [Y/n] ");
    const std::optional<std::string> answer = ReadAnswer(context, console);
    // No line ended the prompt: the line break is the one the user did not type. A signal
    // that came as the answer did declines as well, so no repair starts after it.
    if (!answer || context.Cancelled()) {
        out("\n");
        return;
    }
    if (!answer->empty() && *answer != "y" && *answer != "yes") {
        out("  Skipped.\n");
        return;
    }
    out(fmt::format("  Fixing {}...\n", result.name));
    const util::Status fixed = doctor.Fix(result);
    // A repair the signal cut short is not reported: the run ends here.
    if (context.Cancelled()) return;
    if (!fixed) {
        out(fmt::format("  {} {}\n", termcolor::ErrText("Fix failed:"), fixed.error().Message()));
    } else {
        out(fmt::format("  {}\n", termcolor::OkText("Fixed")));
    }
}

util::Status DoctorWith(const util::Context& context, doctor::Environment env) {
    if (env.context == nullptr) env.context = &context;
    env = doctor::Complete(std::move(env));

    // A settings file that does not load is reported by the Config check; the run goes on
    // with the defaults.
    config::Config settings = config::DefaultConfig();
    if (config::Exists()) {
        if (auto loaded = config::Load(env.err)) settings = std::move(*loaded);
    }

    // A signal ends the run wherever it comes, with "Cancelled." on a line of its own: a
    // progress line ends in "\r", a prompt in a blank.
    auto line_open = std::make_shared<bool>(false);
    env.out = [print = std::move(env.out), line_open](std::string_view text) {
        if (text.empty()) return;
        *line_open = text.back() != '\n';
        print(text);
    };
    const doctor::Writer out = env.out;
    const auto end_cancelled = [&] {
        out(*line_open ? "\nCancelled.\n" : "Cancelled.\n");
        return util::Ok();
    };

    if (!PrintSystemOverview(*env.context, settings, *env.tailscale, out)) return end_cancelled();

    auto runner = doctor::NewDoctor(settings, env);
    const doctor::Printer printer = doctor::NewPrinter(out);
    printer.PrintHeader("Diagnostics");

    // Repairs can run sudo and rewrite files, so they are offered only to someone at a
    // terminal: /dev/null or a pipe under cron would otherwise answer yes by ending.
    const bool asking = env.console->IsTerminal();

    const auto results = runner->RunSequential(
        [&](const std::string& name) { out(fmt::format("Checking {}...\r", name)); },
        [&](doctor::CheckResult result) {
            printer.PrintResult(result);
            if (result.fixable && result.status != doctor::CheckStatus::kOk && asking) {
                PromptAndFix(*env.context, *runner, result, *env.console, out);
            }
        });
    if (!results) return end_cancelled();
    printer.PrintSummary(*results);
    return util::Ok();
}

}  // namespace cmd
