#include "update/checker.hpp"

#include <limits>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/endpoints.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "net/client.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"
#include "update/utils.hpp"
#include "version/version.hpp"

namespace update {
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
    if (!doc.is_array()) {
        return util::errorf("cannot read {} into array field files", doc.type_name());
    }
    files.assign(doc.size(), dodeFileInfo{});
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (auto read = readFile(doc[i], files[i]); !read) return read;
    }
    return util::Ok();
}

// A build without a release number ("dev" or none) is never the latest one, nor too old.
bool unreleased(std::string_view version) {
    return version.empty() || version == "dev";
}

// The value of the leading decimal digits of `part`, 0 when there are none.
std::int64_t leadingNumber(std::string_view part) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

}  // namespace

util::Result<dodeReleaseInfo> decodeReleaseInfo(std::string_view body) {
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
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(10)});
    return client;
}

std::string releaseManifestURL() {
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
    if (unreleased(current)) return false;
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
    if (unreleased(current)) return {false, ""};
    auto minimum = fetchMinRequiredVersion();
    if (!minimum || minimum->empty() || *minimum == "0") return {false, ""};
    if (CompareVersions(current, *minimum) < 0) return {true, *minimum};
    return {false, ""};
}

util::Error tooOldError(std::string_view minVersion) {
    return util::errorf(
        "当前版本过旧，需要更新才能使用此命令\n最低要求版本: {}\n请运行: vopsel update",
        minVersion);
}

}  // namespace update

// Release lookup on the two sources.
namespace update {
namespace {

struct githubAsset {
    std::string Name;
    std::string BrowserDownloadURL;
};

struct githubRelease {
    std::string TagName;
    std::vector<githubAsset> Assets;
};

util::Result<githubRelease> decodeGitHubRelease(std::string_view body) {
    auto doc = json::Parse(body, {.allow_trailing = true});
    if (!doc) return doc.error();
    githubRelease release;
    auto read = json::ReadRecord(
        *doc, {{"tag_name", &release.TagName},
               json::Field::List("assets", [&](const json::Document& item) {
                   githubAsset& asset = release.Assets.emplace_back();
                   return json::ReadRecord(item,
                                           {{"name", &asset.Name},
                                            {"browser_download_url", &asset.BrowserDownloadURL}});
               })});
    if (!read) return read.error();
    return release;
}

// A tag no git repository can have: a "."-led component or "..". Percent-encoding keeps the
// tag one path segment, but a server that decodes before it cleans the path would still
// read "..%2F.." as a way up to another repository's releases.
bool impossibleTag(std::string_view tag) {
    if (tag.find("..") != std::string_view::npos) return true;
    std::size_t component = 0;
    while (true) {
        if (tag.substr(component).starts_with('.')) return true;
        const std::size_t slash = tag.find('/', component);
        if (slash == std::string_view::npos) return false;
        component = slash + 1;
    }
}

util::Error noDownloadResource() {
    return util::errorf("no download resource found for platform ({}/{})", platform::OSName(),
                        platform::ArchName());
}

}  // namespace

util::Result<ReleaseLocation> getVersionFromGitHub(std::string_view apiBase,
                                                   const std::string& version) {
    std::string url = fmt::format("{}/repos/{}/releases/", apiBase, kReleaseRepository);
    if (impossibleTag(version)) return util::errorf("invalid release tag \"{}\"", version);
    url += version.empty() ? "latest" : "tags/" + escapePathSegment(version);
    if (auto parsed = net::ParseUrl(url); !parsed) return parsed.error();

    auto reply =
        fetchUpdateResource("GitHub API", url, {{"Accept", "application/vnd.github.v3+json"}});
    if (!reply) return reply.error();

    auto release = decodeGitHubRelease(reply->body);
    if (!release) return undecodable(*reply, release.error());
    const std::string asset = releaseAssetName();
    ReleaseLocation found;
    for (const auto& item : release->Assets) {
        if (item.Name == asset) found.DownloadURL = item.BrowserDownloadURL;
        if (item.Name == kChecksumAssetName) found.ChecksumURL = item.BrowserDownloadURL;
    }
    std::string_view tag = release->TagName;
    if (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    found.Version = std::string(tag);
    if (found.DownloadURL.empty()) return noDownloadResource();
    return found;
}

std::pair<std::string, std::string> findDownloadURL(const std::vector<dodeFileInfo>& files,
                                                    std::string_view webBase) {
    for (const auto& file : files) {
        if (file.Platform != platform::OSName() || file.Arch != platform::ArchName()) continue;
        if (!file.DownloadURL.starts_with('/') || !file.ChecksumURL.starts_with('/')) continue;
        return {std::string(webBase) + file.DownloadURL, std::string(webBase) + file.ChecksumURL};
    }
    return {};
}

util::Result<ReleaseLocation> getVersionFromDode(std::string_view webBase,
                                                 const std::string& version) {
    if (!version.empty()) {
        return util::Error(
            "dode only supports updating to the latest version (use --source github for a "
            "specific version)");
    }
    auto reply = fetchUpdateResource(
        "Dode API", std::string(webBase) + std::string(config::kReleaseManifestPath));
    if (!reply) return reply.error();

    auto info = decodeReleaseInfo(reply->body);
    if (!info) return undecodable(*reply, info.error()).wrap("failed to parse response");
    auto [download, checksum] = findDownloadURL(info->Files, webBase);
    if (download.empty()) return noDownloadResource();
    return ReleaseLocation{info->Version, std::move(download), std::move(checksum)};
}

}  // namespace update
