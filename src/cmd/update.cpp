#include "cmd/update.hpp"

#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "build_info.hpp"
#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "net/http.hpp"
#include "platform/executable.hpp"
#include "platform/file.hpp"
#include "update/checker.hpp"
#include "update/downloader.hpp"
#include "update/release_lookup.hpp"
#include "update/replacer.hpp"
#include "update/utils.hpp"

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
    std::function<util::Result<update::ReleaseLocation>(const std::string& version)> find;
};

// The release to install, from the primary source or else from the other one.
util::Result<update::ReleaseLocation> LookUp(const std::string& source, const std::string& version,
                                             const UpdateEnv& env) {
    const Source github{"GitHub", "Trying GitHub...", [&](const std::string& wanted) {
                            return update::GetVersionFromGitHub(env.github_api_base, wanted);
                        }};
    const Source dode{"Dode", "Trying Dode mirror...", [&](const std::string& wanted) {
                          return update::GetVersionFromDode(env.web_base(), wanted);
                      }};
    const Source& primary = source == "github" ? github : dode;
    const Source& other = source == "github" ? dode : github;
    auto found = primary.find(version);
    if (found) return found;
    env.out(fmt::format("{} unavailable: {}\n{}\n", primary.name, found.error().Message(),
                        other.announce));
    auto fallback = other.find(version);
    if (fallback) return fallback;
    return fallback.error().Wrap(
        fmt::format("failed to check for updates from all sources:\n  {}: last error above\n  {}",
                    primary.name, other.name));
}

// Downloads the release beside the executable and puts it in the executable's place.
util::Status Install(const update::ReleaseLocation& release, bool skip_verify,
                     const UpdateEnv& env) {
    const auto exe = env.executable();
    if (!exe) return util::Error("failed to get executable path");
    // One update at a time: another run would write the same ".new" and ".old" names.
    const std::string dir = platform::ParentDir(*exe);
    auto lock = platform::TryLockDirectory(dir);
    if (!lock) return lock.error().Wrap("failed to lock " + dir + " for the update");
    if (!*lock) return util::Errorf("another update of {} is in progress", *exe);

    env.out("Downloading...\n");
    const std::string new_path = *exe + ".new";
    auto download = update::DownloadAndVerify(release.download_url, new_path, release.checksum_url,
                                              skip_verify, env.out);
    if (!download) return download.error();
    // From here on a failure leaves no half-installed download behind, and nothing that
    // is not ours is removed.
    const auto discard = [&] {
        if (update::NamesDownload(new_path, *download)) (void)platform::RemoveFile(new_path);
    };
    if (auto made = platform::SetMode(*download, 0755, new_path); !made) {
        discard();
        return made.error().Wrap("failed to set permissions");
    }

    env.out("Updating...\n");
    if (auto replaced = update::ReplaceBinary(*exe, new_path, &*download, env.out); !replaced) {
        discard();
        return replaced.error().Wrap("update failed");
    }
    (void)platform::RemoveFile(*exe + ".old");
    env.out("Update successful\n");
    return util::Ok();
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
    return update::CheckMinVersion();
}

UpdateEnv DefaultUpdateEnv() {
    return UpdateEnv{
        .github_api_base = std::string(update::kGitHubApiBase),
        .web_base = &config::GetWebBaseUrl,
        .executable = &platform::RunningExecutable,
        .out = util::StdoutWriter(),
    };
}

util::Status RunUpdate(const util::Context&, const Args&, const cli::FlagMap& flags) {
    return UpdateWith(flags, DefaultUpdateEnv());
}

util::Status UpdateWith(const cli::FlagMap& flags, const UpdateEnv& env) {
    const std::string current = update::GetCurrentVersion();
    env.out(fmt::format("Current version: {}\n", current));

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

    env.out("Checking for updates...\n");
    auto release = LookUp(source, version, env);
    if (!release) return release.error();
    if (release->version.empty()) return util::Error("version info not found");
    const std::string& latest = release->version;
    env.out(fmt::format("Latest version: {}\n", latest));

    if (update::IsSameVersion(current, latest)) {
        env.out(fmt::format("Already on latest version ({})\n", current));
        return util::Ok();
    }
    env.out(fmt::format("New version available: {} → {}\n", current, latest));
    if (check) return util::Ok();

    if (dry_run) {
        env.out(fmt::format(
            "\n[Dry Run] Update preview:\n"
            "  Version: {} → {}\n"
            "  Download URL: {}\n"
            "  Checksum URL: {}\n"
            "  Skip verify: {}\n"
            "\n[Dry Run] No changes made.\n",
            current, latest, release->download_url, release->checksum_url, skip_verify));
        return util::Ok();
    }
    return Install(*release, skip_verify, env);
}

}  // namespace cmd
