/*
 * Finds the download and checksum addresses of a release, either from the GitHub releases API or
 * from the mirror's manifest, and falls back from one to the other. LookUpRelease wraps the two
 * lookups as Source entries, tries the chosen one first, prints why it failed and tries the other.
 * The GitHub path validates and escapes the tag, fetches with FetchUpdateResource and picks assets
 * by exact name. The mirror path decodes the manifest with DecodeReleaseInfo and keeps the first
 * file for this OS and architecture whose paths are absolute.
 */
#include "update/release_lookup.hpp"

#include <cstddef>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "config/endpoints.hpp"
#include "config/web_url.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "net/url.hpp"
#include "platform/os.hpp"
#include "update/checker.hpp"
#include "update/fetch.hpp"
#include "update/release_assets.hpp"

namespace update {
namespace {

struct GitHubAsset {
    std::string name;
    std::string browser_download_url;
};

struct GitHubRelease {
    std::string tag_name;
    std::vector<GitHubAsset> assets;
};

util::Result<GitHubRelease> DecodeGitHubRelease(std::string_view body) {
    auto doc = json::Parse(body, {.allow_trailing = true});
    if (!doc) return doc.error();
    GitHubRelease release;
    auto read = json::ReadRecord(
        *doc, {{"tag_name", &release.tag_name},
               json::Field::List("assets", [&](const json::Document& item) {
                   // Each item's asset is appended before it is read, so its fields are filled in
                   // place in the list.
                   GitHubAsset& asset = release.assets.emplace_back();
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
    // Any ".." rejects the tag, not only a whole component: "v1..2" is refused too.
    if (tag.find("..") != std::string_view::npos) return true;
    std::size_t component = 0;
    while (true) {
        // Checks the text after each "/" in turn. "a/.b" fails at its second component, "v1.2.3"
        // passes, and the empty tag, meaning the latest release, passes.
        if (tag.substr(component).starts_with('.')) return true;
        const std::size_t slash = tag.find('/', component);
        if (slash == std::string_view::npos) return false;
        component = slash + 1;
    }
}

bool Unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

bool UnreservedButDot(char c) {
    return c != '.' && Unreserved(c);
}

// `text` percent-encoded as one path segment: every byte but letters, digits, "-", "_",
// "." and "~" as %XX, and a segment of dots alone ("." or "..") wholly encoded, so that
// nothing in it can climb out of its place in the path.
std::string EscapePathSegment(std::string_view text) {
    // Only an all-dot segment escapes its dots: "v1.2.3" stays as it is, while ".." becomes two
    // escapes. The "/" of "a/b" becomes a %XX escape in either case.
    const bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    return net::PercentEscape(text, dots_only ? UnreservedButDot : Unreserved);
}

// A place to look a release up, as the messages name it.
struct Source {
    std::string_view name;
    std::string_view announce;  // the line that says the lookup falls back to it
    std::function<util::Result<ReleaseLocation>(const std::string& version)> find;
};

util::Error NoDownloadResource() {
    return util::Errorf("no download resource found for platform ({}/{})", platform::OsName(),
                        platform::ArchName());
}

}  // namespace

util::Result<ReleaseLocation> GetReleaseLocationFromGitHub(std::string_view api_base,
                                                           const std::string& version) {
    std::string url = fmt::format("{}/repos/{}/releases/", api_base, kReleaseRepository);
    if (ImpossibleTag(version)) return util::Errorf("invalid release tag \"{}\"", version);
    // An empty version asks for the latest release; any other version is looked up as an escaped
    // tag.
    url += version.empty() ? "latest" : "tags/" + EscapePathSegment(version);
    // Parsing the finished address fails early on a malformed api_base, before any request is
    // sent.
    if (auto parsed = net::ParseUrl(url); !parsed) return parsed.error();

    auto reply =
        FetchUpdateResource("GitHub API", url, {{"Accept", "application/vnd.github.v3+json"}});
    if (!reply) return reply.error();

    auto release = DecodeGitHubRelease(reply->body);
    // Undecodable reports the cut that left the JSON incomplete, rather than the parser's
    // unexpected end.
    if (!release) return Undecodable(*reply, release.error());
    const std::string asset = ReleaseAssetName();
    ReleaseLocation found;
    for (const auto& item : release->assets) {
        // Names must match exactly; when names are duplicated, the last asset wins.
        if (item.name == asset) found.download_url = item.browser_download_url;
        if (item.name == kChecksumAssetName) found.checksum_url = item.browser_download_url;
    }
    std::string_view tag = release->tag_name;
    // One leading "v" is dropped, so tag "v1.4.0" reports version "1.4.0".
    if (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    found.version = std::string(tag);
    // A missing checksum asset is not an error here. checksum_url stays empty, which the download
    // treats as nothing to verify.
    if (found.download_url.empty()) return NoDownloadResource();
    return found;
}

ReleaseLocation FindReleaseLocation(const DodeReleaseInfo& info, std::string_view web_base) {
    ReleaseLocation found{.version = info.version};
    for (const auto& file : info.files) {
        // Only entries for this build's OS and architecture are considered, and the first usable
        // one wins.
        if (file.platform != platform::OsName() || file.arch != platform::ArchName()) continue;
        // Without a checksum path the base itself is the checksum file's address.
        if (!file.download_url.starts_with('/')) continue;
        if (!file.checksum_url.empty() && !file.checksum_url.starts_with('/')) continue;
        found.download_url = std::string(web_base) + file.download_url;
        found.checksum_url = std::string(web_base) + file.checksum_url;
        break;
    }
    // When no entry qualifies, download_url stays empty and only the version is filled.
    return found;
}

util::Result<ReleaseLocation> GetReleaseLocationFromDode(std::string_view web_base,
                                                         const std::string& version) {
    // The manifest describes one release, so no other version can be fetched from it.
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
    ReleaseLocation found = FindReleaseLocation(*info, web_base);
    if (found.download_url.empty()) return NoDownloadResource();
    return found;
}

util::Result<ReleaseLocation> LookUpRelease(ReleaseSource primary_source,
                                            const std::string& version,
                                            const ReleaseSources& sources,
                                            const util::Writer& out) {
    const Source github{"GitHub", "Trying GitHub...", [&](const std::string& wanted) {
                            return GetReleaseLocationFromGitHub(sources.github_api_base, wanted);
                        }};
    const Source dode{"Dode", "Trying Dode mirror...", [&](const std::string& wanted) {
                          // The mirror's base is computed only when that source is tried, from the
                          // override when one is set.
                          const std::string web_base =
                              sources.web_base ? sources.web_base() : config::GetWebBaseUrl();
                          return GetReleaseLocationFromDode(web_base, wanted);
                      }};
    const bool github_first = primary_source == ReleaseSource::kGitHub;
    const Source& primary = github_first ? github : dode;
    const Source& other = github_first ? dode : github;
    auto found = primary.find(version);
    // The primary's error is printed, not returned; the final error only points back to it.
    if (found) return found;
    out(fmt::format("{} unavailable: {}\n{}\n", primary.name, found.error().Message(),
                    other.announce));
    auto fallback = other.find(version);
    if (fallback) return fallback;
    // With GitHub first and both sources failing, the error is the mirror's, wrapped with a header
    // that names GitHub and then Dode.
    return fallback.error().Wrap(
        fmt::format("failed to check for updates from all sources:\n  {}: last error above\n  {}",
                    primary.name, other.name));
}

}  // namespace update
