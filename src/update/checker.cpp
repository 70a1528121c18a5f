/*
 * Reads the mirror's release manifest from JSON, compares release numbers and gates commands on
 * the manifest's minimum version. CheckMinVersion takes the running build's number, fetches the
 * manifest through UpdateApiClient, decodes it with DecodeReleaseInfo and compares the two numbers
 * with CompareReleaseVersions. Every failure along that way lets the command run.
 */
#include "update/checker.hpp"

#include <cstddef>

#include "config/endpoints.hpp"
#include "config/web_url.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "net/client.hpp"
#include "update/fetch.hpp"
#include "version/compare.hpp"
#include "version/version.hpp"

namespace update {
namespace {

util::Status ReadFileEntry(const json::Document& doc, DodeFileInfo& file) {
    return json::ReadRecord(doc, {{"name", &file.name},
                                  {"platform", &file.platform},
                                  {"arch", &file.arch},
                                  {"size", &file.size},
                                  {"download_url", &file.download_url},
                                  {"checksum_url", &file.checksum_url}});
}

// A non-array fails, naming the type it found. The vector is sized to the array's length up front,
// and the first entry that fails to read stops the loop with its error.
util::Status ReadFiles(const json::Document& doc, std::vector<DodeFileInfo>& files) {
    if (!doc.is_array()) {
        return util::Errorf("cannot read {} into array field files", doc.type_name());
    }
    files.assign(doc.size(), DodeFileInfo{});
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (auto read = ReadFileEntry(doc[i], files[i]); !read) return read;
    }
    return util::Ok();
}

// A build without a release number ("dev" or none) is never the latest one, nor too old.
bool Unreleased(std::string_view version) {
    return version.empty() || version == "dev";
}

// One leading lower-case "v" dropped, as release tags carry it.
std::string_view WithoutV(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    return version;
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

std::string ReleaseManifestUrl() {
    return config::GetWebBaseUrl() + std::string(config::kReleaseManifestPath);
}

int CompareReleaseVersions(std::string_view a, std::string_view b) {
    // Both sides lose one leading "v" first, so "v1.2.3" against "1.10.0" compares 1.2.3 with
    // 1.10.0 and gives -1.
    return version::Compare(WithoutV(a), WithoutV(b), 3);
}

std::string GetCurrentVersion() {
    return version::current.version;
}

bool IsSameVersion(std::string_view current, std::string_view latest) {
    // A build that is not stamped never counts as current, so `update` always has something to
    // install on a dev build.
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

util::Status CheckMinVersion() {
    const std::string current = GetCurrentVersion();
    // Unreleased builds pass the gate without any network request.
    if (Unreleased(current)) return util::Ok();
    auto minimum = FetchMinRequiredVersion();
    // A failed fetch, an absent minimum or "0" all let the command run.
    if (!minimum || minimum->empty() || *minimum == "0") return util::Ok();
    // Only a strictly older build is refused. Current "1.2.0" against minimum "v1.3.0" gives -1,
    // so the error names "v1.3.0"; an equal number passes.
    if (CompareReleaseVersions(current, *minimum) < 0) return TooOldError(*minimum);
    return util::Ok();
}

util::Error TooOldError(std::string_view min_version) {
    return util::Errorf(
        "当前版本过旧，需要更新才能使用此命令\n最低要求版本: {}\n请运行: vopsel update",
        min_version);
}

}  // namespace update
