// Where the release to install is: the GitHub REST API and the maker's mirror (Dode).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/checker.hpp"
#include "util/error.hpp"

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
util::Result<ReleaseLocation> GetVersionFromGitHub(std::string_view api_base,
                                                   const std::string& version);
// The latest release on the maker's mirror at `web_base` (the web base URL in the program);
// a named version is refused without a request.
util::Result<ReleaseLocation> GetVersionFromDode(std::string_view web_base,
                                                 const std::string& version);
// This platform's download and checksum URLs from the manifest's entries, both empty when
// no entry fits. Only an entry whose paths start with "/" counts: anything else joined to
// the base could name another host ("@host/x"). An entry without a checksum path counts,
// and its checksum URL is the base itself.
std::pair<std::string, std::string> FindDownloadUrl(const std::vector<DodeFileInfo>& files,
                                                    std::string_view web_base);

}  // namespace update
