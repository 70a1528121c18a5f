// Version numbers, the mirror's release manifest and the minimum-version gate that runs
// before `pair` and `login`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace update {

// One entry of the manifest's "files".
struct DodeFileInfo {
    std::string name;
    std::string platform;
    std::string arch;
    std::int64_t size = 0;
    std::string download_url;
    std::string checksum_url;
};

// The mirror's release manifest, "<web base URL>/releases/release.json".
struct DodeReleaseInfo {
    std::string version;
    std::string min_required_version;
    std::vector<DodeFileInfo> files;
    std::string checksum_url;
    std::string updated_at;
};

// Decodes the first JSON value of `body` (what follows it is not read). A member of the
// wrong type anywhere fails the whole decoding.
util::Result<DodeReleaseInfo> DecodeReleaseInfo(std::string_view body);

// The address of the manifest on the web service.
std::string ReleaseManifestUrl();

// version::Compare for release numbers as the tags and the manifest write them: one leading
// "v" dropped, and only major, minor and patch count (the leading digits of each of the first
// three dot-separated parts; anything else counts as 0). -1, 0 or 1 as a is older than, equal
// to, or newer than b; numbers too large for 64 bits saturate instead of wrapping.
int CompareReleaseVersions(std::string_view a, std::string_view b);
std::string GetCurrentVersion();
// True when `update` has nothing to do: byte-equal strings, and a stamped build.
bool IsSameVersion(std::string_view current, std::string_view latest);

// The manifest's min_required_version ("" when absent or null).
util::Result<std::string> FetchMinRequiredVersion();
// TooOldError when the running build is older than the service's minimum; ok otherwise,
// also whenever the minimum cannot be learnt.
util::Status CheckMinVersion();
// The refusal, three lines naming the minimum.
util::Error TooOldError(std::string_view min_version);

}  // namespace update
