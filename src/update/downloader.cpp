/*
 * Streams a release executable into a freshly created file while hashing it with SHA-256, then
 * checks the digest against the release's checksum file. DownloadFile drives one request. Its head
 * callback checks the status and declared size and creates the file; its body callback enforces
 * the limit, then writes and hashes each piece. DownloadAndVerify runs it, reports progress, calls
 * VerifyChecksum and unlinks the destination after a failure. MatchChecksum, fed by Fields,
 * applies the checksum file's rule to the fetched text.
 */
#include "update/downloader.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/client.hpp"
#include "platform/file.hpp"
#include "update/fetch.hpp"
#include "update/release_assets.hpp"
#include "util/strings.hpp"

namespace update {
namespace {

constexpr double kBytesToMb = 9.5367431640625e-7;  // 1 / 1048576

// An incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
  public:
    // If allocating the context fails, ctx_ stays null and every later call does nothing.
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    }
    void Update(std::string_view data) {
        if (ctx_) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    }
    std::string HexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // A null context or a failed finalisation yields an empty string, which never equals a
        // digest field, since Fields never yields an empty one.
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return {};
        return util::HexLower({reinterpret_cast<const char*>(digest), length});
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

util::Error TooLarge(std::uint64_t size, std::uint64_t limit) {
    // The size is shown with one decimal and the limit in whole MiB: 629145600 bytes against the
    // default limit reads "600.0 MB" and "500 MB".
    return util::Errorf("file too large ({:.1f} MB), exceeds limit ({} MB)",
                        static_cast<double>(size) * kBytesToMb, limit / 1048576);
}

// A body read that failed once the head was in is the copy's error, which the request's
// wording ("Get \"<url>\": ...") would hide: "unexpected EOF" for a body that broke off.
util::Error CopyError(const util::Error& error, const std::string& answered_url) {
    const std::string prefix = "Get \"" + answered_url + "\": ";
    const std::string& text = error.Message();
    // An empty answered_url means no body was being read or one of our callbacks failed, and then
    // the error passes unchanged. Otherwise Get "<url>": unexpected EOF becomes unexpected EOF.
    if (!answered_url.empty() && text.starts_with(prefix)) {
        return util::Error(text.substr(prefix.size()));
    }
    return error;
}

std::vector<std::string_view> Fields(std::string_view line) {
    constexpr std::string_view kSpace = " \t\r\v\f";
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // Runs of blanks collapse, so no field is empty: "abc  vopsel-<os>-<arch>\r" splits into two
    // fields.
    while ((pos = line.find_first_not_of(kSpace, pos)) != std::string_view::npos) {
        const std::size_t end = line.find_first_of(kSpace, pos);
        out.push_back(line.substr(pos, end - pos));
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return out;
}

}  // namespace

util::Result<Download> DownloadFile(const std::string& url, const std::string& dest,
                                    std::uint64_t limit) {
    Sha256 hash;
    Download download;
    util::FileDescriptor& file = download.file;
    // Where the body comes from, once a head was accepted and until a callback of ours fails.
    std::string answered_url;
    net::Request request{.url = url};
    // The limit is ours to enforce, with our own message, whether or not a length is declared.
    request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    request.on_head = [&](const net::Response& response) -> util::Status {
        if (response.status != 200) {
            return util::Errorf("download failed: HTTP {}", response.StatusText());
        }
        // A declared length over the limit fails before any file is created.
        if (response.content_length && *response.content_length > limit) {
            return TooLarge(*response.content_length, limit);
        }
        // The file is created only once an acceptable head is in, so a refused answer does not
        // touch dest.
        auto created = platform::CreateFresh(dest, 0666);
        if (!created) return created.error();
        file = std::move(*created);
        answered_url = response.url;
        return util::Ok();
    };
    request.on_body = [&](std::string_view piece) -> util::Status {
        // download.size never exceeds limit, so the subtraction cannot wrap. With limit 100 and 90
        // bytes in, a 20-byte piece fails as 110 bytes.
        if (piece.size() > limit - download.size) {
            answered_url.clear();
            return TooLarge(download.size + piece.size(), limit);
        }
        if (auto written = platform::WriteAll(file.get(), piece, dest); !written) {
            answered_url.clear();
            return written;
        }
        hash.Update(piece);
        download.size += piece.size();
        return util::Ok();
    };
    auto response = UpdateDownloadClient().Do(request);
    if (!response) return CopyError(response.error(), answered_url);
    // The file exists only if on_head accepted a head, so a request that succeeded without one has
    // no body to show.
    if (!file.Valid()) return util::Error("download failed: no response body");
    // A failed sync fails the whole download, even though every byte was written.
    if (auto synced = platform::Sync(file, dest); !synced) return synced.error();
    download.sha256 = hash.HexDigest();
    return download;
}

util::Status MatchChecksum(std::string_view checksums, std::string_view sha256,
                           std::string_view asset) {
    std::size_t start = 0;
    // The <= lets a last line without a newline be read. For empty text one empty line is tried,
    // and the loop ends with start at 1.
    while (start <= checksums.size()) {
        const std::size_t end = std::min(checksums.find('\n', start), checksums.size());
        const auto parts = Fields(checksums.substr(start, end - start));
        start = end + 1;
        if (parts.size() < 2) continue;
        // The first line that passes this test decides, whether it matches or not; later lines are
        // never read.
        if (parts[1].find(asset) == std::string_view::npos && parts[1] != "vopsel") continue;
        if (parts[0] == sha256) return util::Ok();
        return util::Errorf("hash mismatch: expected {}, got {}", parts[0], sha256);
    }
    return util::Error("matching hash not found in checksum file");
}

util::Status VerifyChecksum(std::string_view sha256, const std::string& checksum_url) {
    auto reply = FetchUpdateResource("checksum file", checksum_url);
    if (!reply) return reply.error();
    // A checksum file that broke off is an error here, since its missing part could hold the
    // entry.
    if (!reply->body_read) return reply->body_read.error().Wrap("failed to read checksum file");
    return MatchChecksum(reply->body, sha256, ReleaseAssetName());
}

util::Result<util::FileDescriptor> DownloadAndVerify(const std::string& url,
                                                     const std::string& dest,
                                                     const std::string& checksum_url,
                                                     bool skip_verify, const util::Writer& out,
                                                     std::uint64_t limit) {
    auto download = DownloadFile(url, dest, limit);
    if (!download) {
        (void)platform::RemoveFile(dest);
        return download.error().Wrap("download failed");
    }
    out(fmt::format("Download complete ({:.1f} MB)\n",
                    static_cast<double>(download->size) * kBytesToMb));
    if (skip_verify) {
        out("Warning: Verification skipped\n");
        return std::move(download->file);
    }
    if (checksum_url.empty()) {
        out("Warning: Checksum file not found, skipping verification\n");
        // With skip_verify or without a checksum address, the open file is returned unchecked,
        // with a warning.
        return std::move(download->file);
    }
    out("Verifying file integrity...\n");
    if (auto verified = VerifyChecksum(download->sha256, checksum_url); !verified) {
        (void)platform::RemoveFile(dest);
        return verified.error().Wrap("verification failed");
    }
    out("Verification passed\n");
    return std::move(download->file);
}

}  // namespace update
