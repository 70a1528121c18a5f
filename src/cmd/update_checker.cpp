/*
 * Reads the release manifest from the configured endpoint and decides whether the running build is
 * older than the minimum the manifest requires. Versions are compared numerically on three parts
 * after an optional leading "v". An empty or "dev" build is never held back and never counts as
 * current. decodeReleaseInfo fills a release record, including its file list. versionCheckPreRun
 * turns a too-old result into an error that stops the command.
 */
#include "cmd/update_checker.hpp"

#include <limits>

#include "config/config.hpp"
#include "config/endpoints.hpp"
#include "json/json.hpp"
#include "net/client.hpp"
#include "version/version.hpp"

namespace cmd {
namespace {

util::Status readFile(const json::Document& doc, dodeFileInfo& file) {
    return json::ReadRecord(doc, {{"name", &file.Name},
                                  {"platform", &file.Platform},
                                  {"arch", &file.Arch},
                                  {"size", &file.Size},
                                  {"download_url", &file.DownloadURL},
                                  {"checksum_url", &file.ChecksumURL}});
}

util::Status readFiles(const json::Document& doc, std::vector<dodeFileInfo>& files) {
    // A files value that is not an array fails with its JSON type name. The vector is sized first
    // so each element is read in place, and the first bad element stops the read.
    if (!doc.is_array()) {
        return util::errorf("cannot read {} into array field files", doc.type_name());
    }
    files.assign(doc.size(), dodeFileInfo{});
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (auto read = readFile(doc[i], files[i]); !read) return read;
    }
    return util::Ok();
}

// The value of the leading decimal digits of `part`, 0 when there are none.
std::int64_t leadingNumber(std::string_view part) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        // The bound is checked before multiplying, so an oversized value saturates at the largest
        // int64 instead of overflowing. For example, "12a" gives 12, "" gives 0, and a 25-digit
        // run gives the maximum.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

}  // namespace

util::Result<dodeReleaseInfo> decodeReleaseInfo(std::string_view body) {
    // Parsed with allow_trailing set on the JSON parser.
    auto doc = json::Parse(body, {.allow_trailing = true});
    if (!doc) return doc.error();
    dodeReleaseInfo info;
    auto read = json::ReadRecord(
        *doc, {{"version", &info.Version},
               {"min_required_version", &info.MinRequiredVersion},
               {"files", [&](const json::Document& v) { return readFiles(v, info.Files); }},
               {"checksum_url", &info.ChecksumURL},
               {"updated_at", &info.UpdatedAt}});
    if (!read) return read.error();
    return info;
}

net::Client& updateAPIClient() {
    // Built once, on first use, with a 10-second timeout, then reused for every manifest fetch.
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(10)});
    return client;
}

std::string releaseManifestURL() {
    // The fixed manifest path is appended to the endpoint base with no separator added between
    // them.
    return config::GetURLs() + std::string(config::kReleaseManifestPath);
}

std::array<std::int64_t, 3> splitVersion(std::string_view version) {
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    std::array<std::int64_t, 3> triple{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? version.find('.') : std::string_view::npos;
        triple[i] = leadingNumber(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return triple;
}

// The first differing part decides, giving -1, 0 or 1. So "1.2" equals "1.2.0", and "v1.10.0" is
// greater than "1.9.9".
int CompareVersions(std::string_view a, std::string_view b) {
    const auto x = splitVersion(a);
    const auto y = splitVersion(b);
    for (std::size_t i = 0; i < 3; ++i) {
        if (x[i] < y[i]) return -1;
        if (x[i] > y[i]) return 1;
    }
    return 0;
}

std::string GetCurrentVersion() {
    return version::Current.Version;
}

bool IsSameVersion(std::string_view current, std::string_view latest) {
    // An empty or "dev" current version never matches, so the update command treats such a build
    // as outdated.
    if (current.empty() || current == "dev") return false;
    return current == latest;
}

util::Result<std::string> fetchMinRequiredVersion() {
    auto response = updateAPIClient().Do({.url = releaseManifestURL()});
    if (!response) return response.error();
    if (response->status != 200) return util::errorf("HTTP {}", response->status);
    auto info = decodeReleaseInfo(response->body);
    if (!info) return info.error();
    return info->MinRequiredVersion;
}

std::pair<bool, std::string> CheckMinVersion() {
    const std::string current = GetCurrentVersion();
    // A dev or empty build skips the network fetch entirely and is never blocked.
    if (current.empty() || current == "dev") return {false, ""};
    auto minimum = fetchMinRequiredVersion();
    // A failed fetch, a non-200 status, a decode error, an empty minimum or "0" all mean no gate,
    // and the command runs.
    if (!minimum || minimum->empty() || *minimum == "0") return {false, ""};
    // Only a strictly older build is blocked. For example, current 1.4.9 against minimum 1.5.0
    // compares to -1, so the result is {true, "1.5.0"}.
    if (CompareVersions(current, *minimum) < 0) return {true, *minimum};
    return {false, ""};
}

util::Error tooOldError(std::string_view minVersion) {
    // The message the user sees names the minimum required version and the update command to run.
    return util::errorf(
        "当前版本过旧，需要更新才能使用此命令\n最低要求版本: {}\n请运行: vopsel update",
        minVersion);
}

util::Status versionCheckPreRun(const util::Context&, cli::Command&) {
    // The minimum version from the check goes into the error only when the build is too old;
    // otherwise the pre-run passes.
    if (auto [tooOld, minimum] = CheckMinVersion(); tooOld) return tooOldError(minimum);
    return util::Ok();
}

}  // namespace cmd
