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

util::Status ReadFile(const json::Document& doc, DodeFileInfo& file) {
    return json::ReadRecord(doc, {{"name", &file.name},
                                  {"platform", &file.platform},
                                  {"arch", &file.arch},
                                  {"size", &file.size},
                                  {"download_url", &file.download_url},
                                  {"checksum_url", &file.checksum_url}});
}

util::Status ReadFiles(const json::Document& doc, std::vector<DodeFileInfo>& files) {
    if (!doc.is_array()) {
        return util::Errorf("cannot read {} into array field files", doc.type_name());
    }
    files.assign(doc.size(), DodeFileInfo{});
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (auto read = ReadFile(doc[i], files[i]); !read) return read;
    }
    return util::Ok();
}

// A build without a release number ("dev" or none) is never the latest one, nor too old.
bool Unreleased(std::string_view version) {
    return version.empty() || version == "dev";
}

// The value of the leading decimal digits of `part`, 0 when there are none.
std::int64_t LeadingNumber(std::string_view part) {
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

util::Result<DodeReleaseInfo> DecodeReleaseInfo(std::string_view body) {
    auto doc = json::Parse(body, {.allow_trailing = true});
    if (!doc) return doc.error();
    DodeReleaseInfo info;
    auto read = json::ReadRecord(
        *doc, {{"version", &info.version},
               {"min_required_version", &info.min_required_version},
               {"files", [&](const json::Document& v) { return ReadFiles(v, info.files); }},
               {"checksum_url", &info.checksum_url},
               {"updated_at", &info.updated_at}});
    if (!read) return read.error();
    return info;
}

net::Client& UpdateApiClient() {
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(10)});
    return client;
}

std::string ReleaseManifestUrl() {
    return config::GetWebBaseUrl() + std::string(config::kReleaseManifestPath);
}

std::array<std::int64_t, 3> SplitVersion(std::string_view version) {
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    std::array<std::int64_t, 3> triple{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? version.find('.') : std::string_view::npos;
        triple[i] = LeadingNumber(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return triple;
}

int CompareVersions(std::string_view a, std::string_view b) {
    const auto x = SplitVersion(a);
    const auto y = SplitVersion(b);
    for (std::size_t i = 0; i < 3; ++i) {
        if (x[i] < y[i]) return -1;
        if (x[i] > y[i]) return 1;
    }
    return 0;
}

std::string GetCurrentVersion() {
    return version::current.version;
}

bool IsSameVersion(std::string_view current, std::string_view latest) {
    if (Unreleased(current)) return false;
    return current == latest;
}

util::Result<std::string> FetchMinRequiredVersion() {
    auto response = UpdateApiClient().Do({.url = ReleaseManifestUrl()});
    if (!response) return response.error();
    if (response->status != 200) return util::Errorf("HTTP {}", response->status);
    auto info = DecodeReleaseInfo(response->body);
    if (!info) return info.error();
    return info->min_required_version;
}

std::pair<bool, std::string> CheckMinVersion() {
    const std::string current = GetCurrentVersion();
    if (Unreleased(current)) return {false, ""};
    auto minimum = FetchMinRequiredVersion();
    if (!minimum || minimum->empty() || *minimum == "0") return {false, ""};
    if (CompareVersions(current, *minimum) < 0) return {true, *minimum};
    return {false, ""};
}

util::Error TooOldError(std::string_view min_version) {
    return util::Errorf(
        "当前版本过旧，需要更新才能使用此命令\n最低要求版本: {}\n请运行: vopsel update",
        min_version);
}

}  // namespace update

// Release lookup on the two sources.
namespace update {
namespace {

struct GithubAsset {
    std::string name;
    std::string browser_download_url;
};

struct GithubRelease {
    std::string tag_name;
    std::vector<GithubAsset> assets;
};

util::Result<GithubRelease> DecodeGitHubRelease(std::string_view body) {
    auto doc = json::Parse(body, {.allow_trailing = true});
    if (!doc) return doc.error();
    GithubRelease release;
    auto read = json::ReadRecord(
        *doc, {{"tag_name", &release.tag_name},
               json::Field::List("assets", [&](const json::Document& item) {
                   GithubAsset& asset = release.assets.emplace_back();
                   return json::ReadRecord(item,
                                           {{"name", &asset.name},
                                            {"browser_download_url", &asset.browser_download_url}});
               })});
    if (!read) return read.error();
    return release;
}

// A tag no git repository can have: a "."-led component or "..". Percent-encoding keeps the
// tag one path segment, but a server that decodes before it cleans the path would still
// read "..%2F.." as a way up to another repository's releases.
bool ImpossibleTag(std::string_view tag) {
    if (tag.find("..") != std::string_view::npos) return true;
    std::size_t component = 0;
    while (true) {
        if (tag.substr(component).starts_with('.')) return true;
        const std::size_t slash = tag.find('/', component);
        if (slash == std::string_view::npos) return false;
        component = slash + 1;
    }
}

util::Error NoDownloadResource() {
    return util::Errorf("no download resource found for platform ({}/{})", platform::OsName(),
                        platform::ArchName());
}

}  // namespace

util::Result<ReleaseLocation> GetVersionFromGitHub(std::string_view api_base,
                                                   const std::string& version) {
    std::string url = fmt::format("{}/repos/{}/releases/", api_base, kReleaseRepository);
    if (ImpossibleTag(version)) return util::Errorf("invalid release tag \"{}\"", version);
    url += version.empty() ? "latest" : "tags/" + EscapePathSegment(version);
    if (auto parsed = net::ParseUrl(url); !parsed) return parsed.error();

    auto reply =
        FetchUpdateResource("GitHub API", url, {{"Accept", "application/vnd.github.v3+json"}});
    if (!reply) return reply.error();

    auto release = DecodeGitHubRelease(reply->body);
    if (!release) return Undecodable(*reply, release.error());
    const std::string asset = ReleaseAssetName();
    ReleaseLocation found;
    for (const auto& item : release->assets) {
        if (item.name == asset) found.download_url = item.browser_download_url;
        if (item.name == kChecksumAssetName) found.checksum_url = item.browser_download_url;
    }
    std::string_view tag = release->tag_name;
    if (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    found.version = std::string(tag);
    if (found.download_url.empty()) return NoDownloadResource();
    return found;
}

std::pair<std::string, std::string> FindDownloadUrl(const std::vector<DodeFileInfo>& files,
                                                    std::string_view web_base) {
    for (const auto& file : files) {
        if (file.platform != platform::OsName() || file.arch != platform::ArchName()) continue;
        if (!file.download_url.starts_with('/') || !file.checksum_url.starts_with('/')) continue;
        return {std::string(web_base) + file.download_url,
                std::string(web_base) + file.checksum_url};
    }
    return {};
}

util::Result<ReleaseLocation> GetVersionFromDode(std::string_view web_base,
                                                 const std::string& version) {
    if (!version.empty()) {
        return util::Error(
            "dode only supports updating to the latest version (use --source github for a "
            "specific version)");
    }
    auto reply = FetchUpdateResource(
        "Dode API", std::string(web_base) + std::string(config::kReleaseManifestPath));
    if (!reply) return reply.error();

    auto info = DecodeReleaseInfo(reply->body);
    if (!info) return Undecodable(*reply, info.error()).Wrap("failed to parse response");
    auto [download, checksum] = FindDownloadUrl(info->files, web_base);
    if (download.empty()) return NoDownloadResource();
    return ReleaseLocation{info->version, std::move(download), std::move(checksum)};
}

}  // namespace update
