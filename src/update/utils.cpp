/*
 * Helpers for update lookups: a replaceable GitHub API base held in a function-local static,
 * release asset names built from OS and architecture, a shared download client with a 300-second
 * timeout, and a fetch that collects a response body piece by piece. fetchUpdateResource records
 * how far a request got, so a failure is reported by stage. A reply cut short keeps its error in
 * `cut`, which undecodable reports in place of a JSON end-of-input error. escapePathSegment
 * percent-encodes text for use as one URL path segment.
 */
#include "update/utils.hpp"

#include <chrono>

#include <fmt/format.h>

#include "config/config.hpp"
#include "net/client.hpp"
#include "platform/platform.hpp"
#include "update/checker.hpp"

namespace update {
namespace {

// Built on first use; SetGitHubAPIBase writes into the same string that GitHubAPIBase copies out.
std::string& gitHubAPIBase() {
    static std::string base(kGitHubAPIBase);
    return base;
}

// The characters escapePathSegment leaves as they are; every other byte is percent-encoded.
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

// For example, os "linux" and arch "amd64" give "vopsel-linux-amd64".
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

// A transport error wins and is wrapped as "<name> request failed"; otherwise only status 200 is
// success, and 404 gives "<name> returned error: " plus net::StatusText(404).
std::optional<util::Error> httpError(std::string_view name, int status,
                                     const std::optional<util::Error>& transport) {
    if (transport) return transport->wrap(fmt::format("{} request failed", name));
    if (status == 200) return std::nullopt;
    return util::errorf("{} returned error: {}", name, net::StatusText(status));
}

util::Result<UpdateReply> fetchUpdateResource(std::string_view name, const std::string& url,
                                              net::Headers headers) {
    // Where the request stopped: before any head arrived, at a refused status, or after an
    // accepted head while the body was read.
    enum class Head { awaited, refused, accepted };
    Head head = Head::awaited;
    UpdateReply reply;
    net::Request request{.url = url, .headers = std::move(headers)};
    request.on_head = [&](const net::Response& response) -> util::Status {
        // Do hands this error back unchanged, and leaves the body unread.
        if (auto failed = httpError(name, response.status, std::nullopt)) {
            head = Head::refused;
            return *failed;
        }
        head = Head::accepted;
        return util::Ok();
    };
    request.on_body = [&](std::string_view piece) -> util::Status {
        reply.body += piece;
        return util::Ok();
    };
    auto response = updateAPIClient().Do(request);
    if (response) return reply;
    // awaited: the transport failed before any head, wrapped by httpError. refused: on_head's
    // error is returned unchanged. accepted: the partial body is returned with the failure kept in
    // `cut`.
    switch (head) {
        case Head::awaited:
            return *httpError(name, 0, response.error());
        case Head::refused:
            return response.error();
        case Head::accepted:
            reply.cut = response.error();
            return reply;
    }
    return response.error();
}

util::Error undecodable(const UpdateReply& reply, const util::Error& decoding) {
    if (reply.cut && decoding.message() == "unexpected end of JSON input") return *reply.cut;
    return decoding;
}

// A segment of dots only, such as "..", would read as a path step, so those dots are encoded: ".."
// becomes "%2E%2E". Other bytes outside the unreserved set become uppercase %XX, e.g. "/" gives
// "%2F".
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
