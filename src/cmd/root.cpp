/*
 * Builds the top-level command on first use and registers it with the CLI layer before each run.
 * pair and login get the minimum-version gate attached; the other subcommands run without it.
 * SetVersion feeds both the line that --version prints and the version record.
 */
#include "cmd/root.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cmd/doctor.hpp"
#include "cmd/login.hpp"
#include "cmd/logout.hpp"
#include "cmd/notify/notify.hpp"
#include "cmd/pair.hpp"
#include "cmd/shortcuts.hpp"
#include "cmd/uninstall.hpp"
#include "cmd/update.hpp"
#include "version/version.hpp"

namespace cmd {

namespace {

// Used as the root help's epilogue, so it is printed after the root command's help.
constexpr std::string_view kRootEpilogue =
    "\n"
    "Supported platforms:\n"
    "    PC:      Linux (incl. WSL), macOS\n"
    "    Mobile:  Android only\n"
    "\n"
    "Quick Start:\n"
    "  vopsel pair          Pair with Vopsel app on your phone (QR code)\n"
    "  vopsel doctor        Diagnose and fix config issues\n"
    "\n"
    "  Run 'vopsel pair' first to connect your phone, then control coding\n"
    "  agents (Claude Code, Codex, etc.) from the Vopsel app.\n";

cli::Command AssembleRoot() {
    cli::Command root{
        .name = "vopsel",
        .short_help = "Control coding agents from your phone",
        .long_help =
            "Use your phone to control Claude Code, Codex and other AI dev tools with full "
            "terminal experience — even on poor networks with real-time bidirectional sync.",
        .epilogue = std::string(kRootEpilogue),
        .flags =
            {
                {"help", "h", "Show help information", ""},
                {"version", "v", "Show version information", ""},
            },
    };
    // The gate is set on the shared static commands while the root is assembled. So only pair and
    // login check the minimum version before they run.
    PairCmd().pre_run = VersionCheckPreRun;
    LoginCmd().pre_run = VersionCheckPreRun;
    root.sub_commands = {&PairCmd(),      &LoginCmd(),  &LogoutCmd(),    &DoctorCmd(),
                         &UninstallCmd(), &UpdateCmd(), &ShortcutsCmd(), &notifycmd::NotifyCmd()};
    return root;
}

}  // namespace

cli::Command& Root() {
    // The function-local static is assembled once. Later calls return the same object, so the
    // subcommand pointers and the root pointer the CLI holds stay valid.
    static cli::Command root = AssembleRoot();
    return root;
}

void SetVersion(std::string version_text, std::string commit, std::string date) {
    // The formatted line copies the strings before they are moved into the version record. Moving
    // them first would leave empty ones for the line.
    cli::SetVersion(fmt::format("vopsel {} (commit: {}, built: {})", version_text, commit, date));
    version::Set(std::move(version_text), std::move(commit), std::move(date));
}

util::Status ExecuteContext(const util::Context& context, int argc, const char* const* argv) {
    // The root is registered on every call, just before the CLI parses and dispatches the
    // arguments.
    cli::SetRootCommand(&Root());
    return cli::Execute(context, argc, argv);
}

}  // namespace cmd
