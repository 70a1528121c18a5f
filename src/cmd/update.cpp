/*
 * Runs the update command. It validates the source and version flags, looks up a release from the
 * chosen primary source and compares it with the running version. It then stops at --check or
 * --dry-run, or installs the release over the running executable. UpdateEnvironment carries the
 * API base, the web base, the executable lookup and the writer. Complete fills whatever is unset,
 * so RunUpdate can pass an empty environment and tests can pass their own. VersionCheckPreRun is
 * the minimum-version gate that the root attaches to other commands.
 */
#include "cmd/update.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "build_info.hpp"
#include "config/web_url.hpp"
#include "net/url.hpp"
#include "platform/executable.hpp"
#include "update/checker.hpp"
#include "update/install.hpp"
#include "update/release_lookup.hpp"
#include "util/strings.hpp"

namespace cmd {
namespace {

// The host of the built-in web base URL ("https://host"), which the help names as the mirror.
// A base that does not parse as a URL with a host is shown as it is written.
std::string DefaultWebHost() {
    // The compile-time default web base. If it does not parse, or parses without a host, the help
    // shows it as written.
    constexpr std::string_view kBase = VOPSEL_WEB_URL_DEFAULT;
    auto url = net::ParseUrl(kBase);
    if (!url || url->host.empty()) return std::string(kBase);
    return std::move(url->host);
}

}  // namespace

cli::Command& UpdateCmd() {
    // The long help is concatenated when the static is first built, so DefaultWebHost runs once
    // per process.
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
    // Hands the whole check to the update module; the context and the command are not used.
    return update::CheckMinVersion();
}

UpdateEnvironment Complete(UpdateEnvironment env) {
    // github_api_base already has its default from the member initialiser, so only the function
    // members need filling here.
    if (!env.web_base) env.web_base = &config::GetWebBaseUrl;
    if (!env.executable) env.executable = &platform::RunningExecutable;
    if (!env.out) env.out = util::StdoutWriter();
    return env;
}

util::Status RunUpdate(const util::Context&, const std::vector<std::string>&,
                       const cli::FlagMap& flags) {
    return UpdateWith(flags, {});
}

util::Status UpdateWith(const cli::FlagMap& flags, UpdateEnvironment env) {
    env = Complete(std::move(env));
    const std::string current = update::GetCurrentVersion();
    env.out(fmt::format("Current version: {}\n", current));

    // The source is lowercased, so "GitHub" and "DODE" are accepted. The version is kept exactly
    // as given.
    const std::string source = util::AsciiLower(cli::FlagValue(flags, "source"));
    const std::string version = cli::FlagValue(flags, "version");
    const bool check = cli::FlagBool(flags, "check");
    const bool dry_run = cli::FlagBool(flags, "dry-run");
    const bool skip_verify = cli::FlagBool(flags, "skip-verify");
    // Flags are validated after the current version is printed but before any lookup, so a bad
    // flag costs no network request.
    if (source != "github" && source != "dode") {
        return util::Errorf("invalid download source: {} (options: github, dode)", source);
    }
    // A pinned version works only with github. For example, --source dode --version 1.2.3 fails
    // here, before any lookup.
    if (source == "dode" && !version.empty()) {
        return util::Error("--version is only supported with --source github");
    }

    env.out("Checking for updates...\n");
    const update::ReleaseSource primary =
        source == "github" ? update::ReleaseSource::kGitHub : update::ReleaseSource::kDode;
    // The lookup gets both bases and the writer, so it can report its own progress on the same
    // output.
    auto release = update::LookUpRelease(
        primary, version, {.github_api_base = env.github_api_base, .web_base = env.web_base},
        env.out);
    if (!release) return release.error();
    // A lookup that succeeds but carries no version is still an error, because there would be
    // nothing to compare or install.
    if (release->version.empty()) return util::Error("version info not found");
    const std::string& latest = release->version;
    env.out(fmt::format("Latest version: {}\n", latest));

    // Equal versions end the command. --check returns only after the "New version available" line,
    // so it reports the update but installs nothing.
    if (update::IsSameVersion(current, latest)) {
        env.out(fmt::format("Already on latest version ({})\n", current));
        return util::Ok();
    }
    env.out(fmt::format("New version available: {} → {}\n", current, latest));
    if (check) return util::Ok();

    // The dry run ends before the executable is looked up, so the preview works even when the path
    // cannot be determined.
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
    // The executable is resolved last and only for a real install; a nullopt result ends with an
    // error before anything is downloaded.
    const auto exe = env.executable();
    if (!exe) return util::Error("failed to get executable path");
    return update::InstallRelease(*release, *exe, skip_verify, env.out);
}

}  // namespace cmd
