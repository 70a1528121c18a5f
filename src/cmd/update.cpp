#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "build_info.hpp"
#include "cmd/commands.hpp"
#include "net/http.hpp"
#include "platform/executable.hpp"
#include "platform/file.hpp"
#include "update/checker.hpp"
#include "update/downloader.hpp"
#include "update/replacer.hpp"
#include "update/utils.hpp"
#include "util/output.hpp"

namespace cmd {
namespace {

// The host of the built-in web base URL ("https://host"), which the help names as the mirror.
std::string DefaultWebHost() {
    std::string_view url = VOPSEL_WEB_URL_DEFAULT;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    return std::string(url.substr(0, url.find_first_of("/:?#")));
}

// A place to look a release up, as the messages name it.
struct Source {
    std::string_view name;
    std::string_view announce;  // the line that says the lookup falls back to it
    util::Result<update::ReleaseLocation> (*find)(const std::string& version);
};

constexpr Source kGitHub{"GitHub", "Trying GitHub...", [](const std::string& version) {
                             return update::GetVersionFromGitHub(update::GitHubAPIBase(), version);
                         }};
constexpr Source kDode{"Dode", "Trying Dode mirror...", [](const std::string& version) {
                           return update::GetVersionFromDode(update::GetBaseUrl(), version);
                       }};

// The release to install, from the primary source or else from the other one.
util::Result<update::ReleaseLocation> LookUp(const std::string& source,
                                             const std::string& version) {
    const Source& primary = source == "github" ? kGitHub : kDode;
    const Source& other = source == "github" ? kDode : kGitHub;
    auto found = primary.find(version);
    if (found) return found;
    util::Printf("{} unavailable: {}\n{}\n", primary.name, found.error().Message(), other.announce);
    auto fallback = other.find(version);
    if (fallback) return fallback;
    return fallback.error().Wrap(
        fmt::format("failed to check for updates from all sources:\n  {}: last error above\n  {}",
                    primary.name, other.name));
}

}  // namespace

cli::Command& UpdateCmd() {
    static cli::Command command{
        .name = "update",
        .short_help = "Update vopsel to latest version",
        .long_help =
            "Check and update vopsel to the latest version.\n"
            "\n"
            "Download sources (priority order):\n"
            "  1. GitHub Releases (default, better global CDN)\n"
            "  2. Dode Mirror  (" +
            DefaultWebHost() +
            ", fallback for China mainland)\n"
            "\n"
            "Use --source dode to force Dode.\n"
            "Use --version to specify a version (only available with --source github).",
        .flags =
            {
                {"check", "", "Only check for new version", "false"},
                {"dry-run", "", "Preview update without downloading", "false"},
                {"version", "", "Specify version to install (github only)", ""},
                {"skip-verify", "", "Skip SHA256 verification", "false"},
                {"source", "", "Primary download source: github or dode", "github"},
            },
        .run = RunUpdate,
    };
    return command;
}

util::Status VersionCheckPreRun(const util::Context&, cli::Command&) {
    if (auto [tooOld, minimum] = update::CheckMinVersion(); tooOld) {
        return update::TooOldError(minimum);
    }
    return util::Ok();
}

util::Status RunUpdate(const util::Context&, const Args&, const cli::FlagMap& flags) {
    const std::string current = update::GetCurrentVersion();
    util::Printf("Current version: {}\n", current);

    const std::string source = net::AsciiLower(cli::FlagValue(flags, "source"));
    const std::string version = cli::FlagValue(flags, "version");
    const bool check = cli::FlagBool(flags, "check");
    const bool dry_run = cli::FlagBool(flags, "dry-run");
    const bool skip_verify = cli::FlagBool(flags, "skip-verify");
    if (source != "github" && source != "dode") {
        return util::Errorf("invalid download source: {} (options: github, dode)", source);
    }
    if (source == "dode" && !version.empty()) {
        return util::Error("--version is only supported with --source github");
    }

    util::Print("Checking for updates...\n");
    auto release = LookUp(source, version);
    if (!release) return release.error();
    if (release->version.empty()) return util::Error("version info not found");
    const std::string& latest = release->version;
    util::Printf("Latest version: {}\n", latest);

    const bool same = update::IsSameVersion(current, latest);
    if (same) {
        util::Printf("Already on latest version ({})\n", current);
        return util::Ok();
    }
    util::Printf("New version available: {} → {}\n", current, latest);
    if (check) return util::Ok();

    if (dry_run) {
        util::Printf(
            "\n[Dry Run] Update preview:\n"
            "  Version: {} → {}\n"
            "  Download URL: {}\n"
            "  Checksum URL: {}\n"
            "  Skip verify: {}\n"
            "\n[Dry Run] No changes made.\n",
            current, latest, release->download_url, release->checksum_url, skip_verify);
        return util::Ok();
    }

    const auto exe = platform::RunningExecutable();
    if (!exe) return util::Error("failed to get executable path");
    // One update at a time: another run would write the same ".new" and ".old" names.
    const std::string dir = platform::ParentDir(*exe);
    auto lock = platform::TryLockDirectory(dir);
    if (!lock) return lock.error().Wrap("failed to lock " + dir + " for the update");
    if (!*lock) return util::Errorf("another update of {} is in progress", *exe);

    util::Print("Downloading...\n");
    const std::string new_path = *exe + ".new";
    auto download = update::DownloadAndVerify(release->download_url, new_path,
                                              release->checksum_url, skip_verify);
    if (!download) return download.error();
    // From here on a failure leaves no half-installed download behind, and nothing that
    // is not ours is removed.
    const auto discard = [&] {
        if (update::NamesOpenFile(new_path, download->get())) ::unlink(new_path.c_str());
    };
    if (::fchmod(download->get(), 0755) != 0) {
        const int err = errno;
        discard();
        return platform::PathError("chmod", new_path, err).Wrap("failed to set permissions");
    }

    util::Print("Updating...\n");
    if (auto replaced = update::ReplaceBinary(*exe, new_path, &*download); !replaced) {
        discard();
        return replaced.error().Wrap("update failed");
    }
    ::unlink((*exe + ".old").c_str());
    util::Print("Update successful\n");
    return util::Ok();
}

}  // namespace cmd
