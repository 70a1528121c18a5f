#include <string_view>

#include "build_info.hpp"
#include "cmd/commands.hpp"

namespace cmd {
namespace {

// The host of the built-in web base URL ("https://host"), which the help names as the mirror.
std::string defaultWebHost() {
    std::string_view url = VOPSEL_WEB_URL_DEFAULT;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    return std::string(url.substr(0, url.find_first_of("/:?#")));
}

}  // namespace

cli::Command& updateCmd() {
    static cli::Command command{
        .Name = "update",
        .Short = "Update vopsel to latest version",
        .Long =
            "Check and update vopsel to the latest version.\n"
            "\n"
            "Download sources (priority order):\n"
            "  1. GitHub Releases (default, better global CDN)\n"
            "  2. Dode Mirror  (" +
            defaultWebHost() +
            ", fallback for China mainland)\n"
            "\n"
            "Use --source dode to force Dode.\n"
            "Use --version to specify a version (only available with --source github).",
        .Flags =
            {
                {"check", "", "Only check for new version", "false"},
                {"dry-run", "", "Preview update without downloading", "false"},
                {"version", "", "Specify version to install (github only)", ""},
                {"skip-verify", "", "Skip SHA256 verification", "false"},
                {"source", "", "Primary download source: github or dode", "github"},
            },
        .Run = runUpdate,
    };
    return command;
}

// Placeholder until this command is built.
util::Status runUpdate(const util::Context&, const Args&, const cli::FlagMap&) {
    return notAvailable("update");
}

}  // namespace cmd
