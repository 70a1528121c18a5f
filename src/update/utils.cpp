#include "update/utils.hpp"

#include <chrono>

#include <fmt/format.h>

#include "config/config.hpp"
#include "net/client.hpp"
#include "platform/platform.hpp"

namespace update {
namespace {

std::string& gitHubAPIBase() {
    static std::string base(kGitHubAPIBase);
    return base;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string GitHubAPIBase() {
    return gitHubAPIBase();
}

void SetGitHubAPIBase(std::string base) {
    gitHubAPIBase() = std::move(base);
}

std::string releaseAssetName(std::string_view os, std::string_view arch) {
    return fmt::format("vopsel-{}-{}", os, arch);
}

std::string releaseAssetName() {
    return releaseAssetName(platform::OSName(), platform::ArchName());
}

std::string getBaseURL() {
    return config::GetURLs();
}

net::Client& updateDownloadClient() {
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(300)});
    return client;
}

std::optional<util::Error> httpError(std::string_view name,
                                     const util::Result<net::Response>& response) {
    if (!response) return response.error().wrap(fmt::format("{} request failed", name));
    if (response->status == 200) return std::nullopt;
    return util::errorf("{} returned error: {}", name, net::StatusText(response->status));
}

std::string escapePathSegment(std::string_view text) {
    const bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) && !(dots_only && c == '.')) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

}  // namespace update
