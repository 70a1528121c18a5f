// Download of a release executable with its SHA-256 check against the release's checksum
// file. The body streams into the destination file and into the digest as it arrives, so
// memory use does not grow with the executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/output.hpp"

namespace update {

// 500 MiB, "500 MB" in the messages.
inline constexpr std::uint64_t kMaxDownloadSize = std::uint64_t{500} * 1048576;

struct Download {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    // The file that was written, still open: whoever installs it can tell it from anything
    // put at its name since.
    util::FileDescriptor file;
};

// Fetches `url` into `dest` and checks it against the checksum file at `checksum_url` unless
// `skip_verify` is set or there is no checksum file. Returns the downloaded file, still
// open; after any failure `dest` is gone. Reports its progress on `out`.
util::Result<util::FileDescriptor> DownloadAndVerify(const std::string& url,
                                                     const std::string& dest,
                                                     const std::string& checksum_url,
                                                     bool skip_verify, const util::Writer& out,
                                                     std::uint64_t limit = kMaxDownloadSize);

// Fetches `url` into a fresh file at `dest` (whatever was there before is unlinked first,
// never written through), synced to disk. A body larger than `limit`, declared or not,
// fails with "file too large"; a body that breaks off fails with the read's own error
// ("unexpected EOF"). Prints nothing; leaves cleaning up to the caller.
util::Result<Download> DownloadFile(const std::string& url, const std::string& dest,
                                    std::uint64_t limit = kMaxDownloadSize);

// Fetches the checksum file and compares its entry for this platform's asset with `sha256`.
util::Status VerifyChecksum(std::string_view sha256, const std::string& checksum_url);

// The rule of the checksum file: lines of white-space separated fields, the digest first;
// the first line whose second field contains `asset` or is exactly "vopsel" decides, and
// its digest must equal `sha256` byte for byte.
util::Status MatchChecksum(std::string_view checksums, std::string_view sha256,
                           std::string_view asset);

}  // namespace update
