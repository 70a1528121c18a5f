// Version numbers, the mirror's release manifest and the minimum-version gate that runs
// before `pair` and `login`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace net {
class Client;
}

namespace update {

// One entry of the manifest's "files".
struct dodeFileInfo {
    std::string Name;
    std::string Platform;
    std::string Arch;
    std::int64_t Size = 0;
    std::string DownloadURL;
    std::string ChecksumURL;
};

// The mirror's release manifest, "<web base URL>/releases/release.json".
struct dodeReleaseInfo {
    std::string Version;
    std::string MinRequiredVersion;
    std::vector<dodeFileInfo> Files;
    std::string ChecksumURL;
    std::string UpdatedAt;
};

// Decodes the first JSON value of `body` (what follows it is not read). A member of the
// wrong type anywhere fails the whole decoding.
util::Result<dodeReleaseInfo> decodeReleaseInfo(std::string_view body);

// The address of the manifest on the web service.
std::string releaseManifestURL();

// The process-wide client of the update requests: 10 seconds per request as a whole,
// proxies from the environment, redirects followed; not tied to the command's context.
net::Client& updateAPIClient();

// Major, minor, patch: the leading digits of each of the first three dot-separated parts
// (one leading "v" dropped); anything else counts as 0. Numbers too large for 64 bits
// saturate instead of wrapping.
std::array<std::int64_t, 3> splitVersion(std::string_view version);
// -1, 0 or 1 as a is older than, equal to, or newer than b.
int CompareVersions(std::string_view a, std::string_view b);
std::string GetCurrentVersion();
// True when `update` has nothing to do: byte-equal strings, and a stamped build.
bool IsSameVersion(std::string_view current, std::string_view latest);

// The manifest's min_required_version ("" when absent or null).
util::Result<std::string> fetchMinRequiredVersion();
// (true, minimum) when the running build is older than the service's minimum; (false, "")
// whenever the minimum cannot be learnt.
std::pair<bool, std::string> CheckMinVersion();
// The refusal, three lines naming the minimum.
util::Error tooOldError(std::string_view minVersion);

// What a release lookup finds: the release version and the addresses of this platform's
// executable and of the checksum file (empty when the release publishes none).
struct ReleaseLocation {
    std::string Version;
    std::string DownloadURL;
    std::string ChecksumURL;
};

// The latest release of the GitHub repository, or the one tagged `version`, asked of the
// REST API at `apiBase` (GitHubAPIBase() in the program, a local fake in tests).
util::Result<ReleaseLocation> getVersionFromGitHub(std::string_view apiBase,
                                                   const std::string& version);
// The latest release on the maker's mirror at `webBase` (getBaseURL() in the program); a
// named version is refused without a request.
util::Result<ReleaseLocation> getVersionFromDode(std::string_view webBase,
                                                 const std::string& version);
// This platform's download and checksum URLs from the manifest's entries, both empty when
// no entry fits. Only an entry whose two paths start with "/" counts: anything else joined
// to the base could name another host ("@host/x").
std::pair<std::string, std::string> findDownloadURL(const std::vector<dodeFileInfo>& files,
                                                    std::string_view webBase);

}  // namespace update
