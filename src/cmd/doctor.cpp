#include "cmd/doctor.hpp"

#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "tailscale/tailscale.hpp"
#include "termcolor/termcolor.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace cmd {

cli::Command& doctorCmd() {
    static cli::Command command{
        .Name = "doctor",
        .ShortHelp = "System overview and diagnostics",
        .LongHelp =
            "Show system information and run diagnostic checks.\n\nSystem overview includes:\n  • "
            "Configuration file and key settings\n  • Tailscale status and device list\n  • "
            "Version and machine identity\n\nDiagnostic checks include:\n  • Tailscale status\n  • "
            "Config file permissions\n  • SSH service status\n  • mosh installation (auto-install "
            "if missing)\n  • Notification status\n\nUse --verbose for detailed diagnostic "
            "information.",
        .Flags = {{"verbose", "v", "Show detailed diagnostic information", "false"}},
        .Run = runDoctor,
    };
    return command;
}

util::Status runDoctor(const util::Context& context, const Args&, const cli::FlagMap&) {
    return doctorWith(context, platform::StdConsole(), doctor::Env{});
}

namespace {

std::string cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit - 3) + "...";
}

std::string deviceLine(std::string_view name, std::string_view os, std::string_view ip,
                       std::string_view status) {
    return "    " + util::PadRight(name, 20) + " " + util::PadRight(os, 12) + " " +
           util::PadRight(ip, 15) + " " + std::string(status) + "\n";
}

}  // namespace

void printSystemOverview(const util::Context& context, const config::Config& settings,
                         tailscale::Client& tailscale, const doctor::Writer& out) {
    using termcolor::BoldText;
    using termcolor::Dim;
    using termcolor::Ok;

    std::string text = "\n" + BoldText("=== System Overview ===") + "\n\n";
    text += fmt::format("  {} {}\n", BoldText("Config:"), Dim(config::GetConfigPath()));
    if (config::Exists()) {
        text += fmt::format("  {}\n", Ok("  ↳ exists"));
    } else {
        text += "    ↳ not found (using defaults)\n";
    }
    const auto& pc = settings.PCInfo;
    text += fmt::format("  {} {}@localhost:{} ({})\n", BoldText("  Settings:"),
                        pc.SSHUsername.empty() ? "unknown" : pc.SSHUsername.value(), pc.SSHPort,
                        pc.Hostname.value());

    text += "\n" + fmt::format("  {}\n", BoldText("Tailscale:"));
    if (auto ip = tailscale.GetIP(&context)) {
        text += fmt::format("  {} {}\n", BoldText("  IP:"), Ok(*ip));
    } else {
        const tailscale::StatusReport report = tailscale.GetStatus(&context);
        text += fmt::format("    IP: {}\n", Dim(fmt::format("{} ({})", ip.error().message(),
                                                            tailscale::StatusName(report.status))));
    }
    if (auto peers = tailscale.GetPeers(&context); !peers) {
        text += fmt::format("  {}\n", Dim("  Devices: unavailable"));
    } else if (peers->empty()) {
        text += fmt::format("  {}\n", Dim("  Devices: none"));
    } else {
        std::size_t online = 0;
        for (const auto& peer : *peers) online += peer.Online ? 1 : 0;
        text += fmt::format("  {} {} device(s) ({} online):\n", BoldText("  Devices:"),
                            peers->size(), online);
        text += deviceLine("Name", "OS", "IP", "Status");
        for (const auto& peer : *peers) {
            text += deviceLine(cut(peer.HostName, 20), cut(peer.OS, 12), peer.IP,
                               peer.Online ? Ok("online") : Dim("offline"));
        }
    }

    const version::Info build = version::Current;
    text += "\n" + fmt::format("  {} {}", BoldText("Version:"), Dim(build.String()));
    if (build.Commit != "unknown") {
        text += fmt::format("  (commit: {}, built: {})", build.Commit, build.Date);
    }
    text += "\n";
    auto id = config::GetOrCreateMachineID();
    text += fmt::format("  {} {}\n", BoldText("Machine ID:"), id ? Dim(*id) : Dim("unavailable"));
    text += "\n";
    out(text);
}

std::string readAnswer(platform::Console& console) {
    // The prompt waits for a line or the end of the input; an interrupt does not end it.
    const util::Context never_cancelled;
    auto line = console.ReadLine(never_cancelled);
    std::string answer = line && *line ? **line : std::string();
    for (char& c : answer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::string(util::TrimSpace(answer));
}

void promptAndFix(doctor::Doctor& doctor, const doctor::Printer&, doctor::CheckResult& result,
                  platform::Console& console, const doctor::Writer& out) {
    out("  Fix now? [Y/n] ");
    const std::string answer = readAnswer(console);
    if (!answer.empty() && answer != "y" && answer != "yes") {
        out("  Skipped.\n");
        return;
    }
    out(fmt::format("  Fixing {}...\n", result.Name));
    if (util::Status fixed = doctor.Fix(result); !fixed) {
        out(fmt::format("  {} {}\n", termcolor::Err("Fix failed:"), fixed.error().message()));
    } else {
        out(fmt::format("  {}\n", termcolor::Ok("Fixed")));
    }
}

util::Status doctorWith(const util::Context& context, platform::Console& console, doctor::Env env) {
    // A settings file that does not load is reported by the Config check; the run goes on
    // with the defaults.
    config::Config settings = config::DefaultConfig();
    if (config::Exists()) {
        if (auto loaded = config::Load()) settings = std::move(*loaded);
    }

    if (env.context == nullptr) env.context = &context;
    env = doctor::Complete(std::move(env));
    const doctor::Writer out = env.out;

    printSystemOverview(*env.context, settings, *env.tailscale, out);

    auto runner = doctor::NewDoctor(settings, env);
    const doctor::Printer printer = doctor::NewPrinter(out);
    printer.PrintHeader("Diagnostics");

    // Repairs can run sudo and rewrite files, so they are offered only to someone at a
    // terminal: /dev/null or a pipe under cron would otherwise answer yes by ending.
    const bool interactive = console.IsTerminal();

    const auto results = runner->RunSequential(
        [&](const std::string& name) { out(fmt::format("Checking {}...\r", name)); },
        [&](doctor::CheckResult result) {
            printer.PrintResult(result);
            if (result.Fixable && result.Status != doctor::StatusOK && interactive) {
                promptAndFix(*runner, printer, result, console, out);
            }
        });
    printer.PrintSummary(results);
    return util::Ok();
}

}  // namespace cmd
