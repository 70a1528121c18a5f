// Where the release to install is: the GitHub REST API and the maker's mirror (Dode).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "update/checker.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace update {

// What a release lookup finds: the release version and the addresses of this platform's
// executable and of the checksum file (empty when the release publishes none).
struct ReleaseLocation {
    std::string version;
    std::string download_url;
    std::string checksum_url;
};

// The latest release of the GitHub repository, or the one tagged `version`, asked of the
// REST API at `api_base` (kGitHubApiBase in the program, a local fake in tests).
util::Result<ReleaseLocation> GetReleaseLocationFromGitHub(std::string_view api_base,
                                                           const std::string& version);
// The latest release on the maker's mirror at `web_base` (the web base URL in the program);
// a named version is refused without a request.
util::Result<ReleaseLocation> GetReleaseLocationFromDode(std::string_view web_base,
                                                         const std::string& version);
// The manifest's release with this platform's download and checksum URLs from its entries,
// both URLs empty when no entry fits. Only an entry whose paths start with "/" counts:
// anything else joined to the base could name another host ("@host/x"). An entry without a
// checksum path counts, and its checksum URL is the base itself.
ReleaseLocation FindReleaseLocation(const DodeReleaseInfo& info, std::string_view web_base);

// The two places a release is looked up in.
enum class ReleaseSource { kGitHub, kDode };

// Where the lookups go: the GitHub REST API (kGitHubApiBase in the program), and the
// function that gives the mirror's web base URL, called only when the mirror is asked
// (unset: config::GetWebBaseUrl).
struct ReleaseSources {
    std::string github_api_base;
    std::function<std::string()> web_base;
};

// The release to install (the latest one when `version` is empty) from `primary`, or else
// from the other source: the failure of the first and the move to the second are reported
// on `out`. When both fail, the error names both sources and carries the second's cause.
util::Result<ReleaseLocation> LookUpRelease(ReleaseSource primary, const std::string& version,
                                            const ReleaseSources& sources, const util::Writer& out);

}  // namespace update
