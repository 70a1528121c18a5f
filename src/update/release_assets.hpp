// Where the releases are published and what their files are called.
#pragma once

#include <string>
#include <string_view>

namespace update {

// The GitHub REST API that `update` asks, and the repository whose releases it reads.
inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";
inline constexpr std::string_view kReleaseRepository = "qarv/vopsel-releases";
inline constexpr std::string_view kChecksumAssetName = "checksums.txt";

// "vopsel-<os>-<arch>" with the platform words of this build.
std::string ReleaseAssetName();

}  // namespace update
