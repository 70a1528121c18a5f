// Download with checksum, against fake servers on 127.0.0.1.
#include "update/downloader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/sha256.hpp"
#include "update/update_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using support::FakeHttpServer;
using support::ReadFile;
using support::Sha256Hex;
using updatetest::Exists;
using updatetest::kAsset;
using updatetest::TempDir;
using updatetest::WriteAll;

// The first line that applies to the asset decides. A matching hash gives success, and any other
// gives a mismatch naming both hashes, even if a later line would match. Blank and junk lines are
// skipped, hashes compare case-sensitively, and no applying line means "not found".
TEST(Checksums, FirstApplyingLineDecides) {
    const std::string digest = Sha256Hex("payload");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other(64, 'a');
    struct Case {
        std::string file;
        std::string result;
    };
    const std::string mismatch = "hash mismatch: expected " + other + ", got " + digest;
    const Case cases[] = {
        {digest + "  " + kAsset + "\n", "ok"},
        {digest + " *" + kAsset + "\r\n", "ok"},
        {"\n\njunk\n  " + digest + "\tdist/" + kAsset + ".zip extra\n", "ok"},
        {other + "  vopsel-darwin-arm64\n" + digest + "  vopsel\n", "ok"},
        {upper + "  " + kAsset + "\n", "hash mismatch: expected " + upper + ", got " + digest},
        {other + "  " + kAsset + ".sig\n" + digest + "  " + kAsset + "\n", mismatch},
        {other + "  vopsel-linux-arm64\n" + digest + "  vopsel.exe\n",
         "matching hash not found in checksum file"},
        {"", "matching hash not found in checksum file"},
    };
    for (const auto& c : cases) {
        auto matched = update::MatchChecksum(c.file, digest, kAsset);
        EXPECT_EQ(matched ? std::string("ok") : matched.error().Message(), c.result) << c.file;
    }
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// --- Download ---

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // Serves `payload` as the asset and a checksum file with `checksums` (or its own line).
    void Serve(const std::string& payload, const std::optional<std::string>& checksums = {}) {
        // By default, the checksum file holds the payload's correct hash next to the asset name.
        server_.Set("/asset", {.body = payload});
        server_.Set("/checksums.txt",
                    {.body = checksums.value_or(Sha256Hex(payload) + "  " + kAsset + "\n")});
    }

    struct Outcome {
        std::string error;  // empty on success
        std::string out;
    };
    // limit defaults to the library's own maximum; the size checks below pass a smaller value.
    Outcome Run(const std::string& url, const std::string& checksum_url, bool skip = false,
                std::uint64_t limit = update::kMaxDownloadSize) {
        std::string out;
        auto status = update::DownloadAndVerify(
            url, dest_, checksum_url, skip, [&](std::string_view text) { out += text; }, limit);
        return Outcome{status ? "" : status.error().Message(), out};
    }

    FakeHttpServer server_;
    TempDir dir_;
    // dir_ is declared before dest_, so the directory exists when the path is built.
    std::string dest_ = (dir_ / "vopsel.new").string();
};

TEST_F(DownloadTest, VerifiedDownloadArrivesWhole) {
    // Ten MiB on purpose; the string check warns from 8 MiB.
    const std::string payload(10485760, 'x');  // NOLINT(bugprone-string-constructor)
    Serve(payload);
    const auto outcome = Run(server_.Url("/asset"), server_.Url("/checksums.txt"));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.out,
              "Download complete (10.0 MB)\nVerifying file integrity...\nVerification passed\n");
    EXPECT_TRUE(ReadFile(dest_) == payload);
}

TEST_F(DownloadTest, MismatchRemovesTheFile) {
    // After the mismatch the downloaded file is removed; "new build" is 9 bytes and prints as "0.0
    // MB".
    Serve("new build", std::string(64, 'a') + "  " + kAsset + "\n");
    const auto outcome = Run(server_.Url("/asset"), server_.Url("/checksums.txt"));
    EXPECT_EQ(outcome.error, "verification failed: hash mismatch: expected " +
                                 std::string(64, 'a') + ", got " + Sha256Hex("new build"));
    EXPECT_EQ(outcome.out, "Download complete (0.0 MB)\nVerifying file integrity...\n");
    EXPECT_FALSE(Exists(dest_));
}

TEST_F(DownloadTest, SkippedOrMissingVerification) {
    Serve("new build", "not even a checksum file");
    // With skip set, the checksum file is never fetched, so its invalid content does not matter;
    // an empty checksum URL gives a warning instead of an error.
    auto skipped = Run(server_.Url("/asset"), server_.Url("/checksums.txt"), true);
    EXPECT_EQ(skipped.error, "");
    EXPECT_EQ(skipped.out, "Download complete (0.0 MB)\nWarning: Verification skipped\n");
    auto missing = Run(server_.Url("/asset"), "");
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(missing.out,
              "Download complete (0.0 MB)\nWarning: Checksum file not found, skipping "
              "verification\n");
    EXPECT_EQ(ReadFile(dest_), "new build");
    // Every request went to /asset, which proves neither run fetched checksums.txt.
    for (const auto& request : server_.Requests()) EXPECT_EQ(request.path, "/asset");
}

TEST_F(DownloadTest, FailedRequests) {
    Serve("new build");
    server_.Set("/gone.txt", {.status = 404});
    auto missing = Run(server_.Url("/missing"), server_.Url("/checksums.txt"));
    EXPECT_EQ(missing.error, "download failed: download failed: HTTP 404 Not Found");
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(Exists(dest_));

    auto no_checksums = Run(server_.Url("/asset"), server_.Url("/gone.txt"));
    // A checksum file that fails after a complete download still removes the downloaded file.
    EXPECT_EQ(no_checksums.error, "verification failed: checksum file returned error: Not Found");
    EXPECT_FALSE(Exists(dest_));

    auto refused = Run("http://127.0.0.1:1/asset", "");
    EXPECT_EQ(refused.error,
              "download failed: Get \"http://127.0.0.1:1/asset\": dial tcp 127.0.0.1:1: connect: "
              "connection refused");

    // A body that breaks off is the copy's failure, worded as the read gives it, even after a
    // redirect.
    net::testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf a build");
    const std::string cut_url = "http://127.0.0.1:" + std::to_string(cut.Port()) + "/asset";
    server_.Set("/moved", {.status = 302, .headers = {{"Location", cut_url}}});
    for (const std::string& url : {cut_url, server_.Url("/moved")}) {
        auto broken = Run(url, server_.Url("/checksums.txt"));
        EXPECT_EQ(broken.error, "download failed: unexpected EOF") << url;
        EXPECT_EQ(broken.out, "");
        EXPECT_FALSE(Exists(dest_));
    }
}

TEST_F(DownloadTest, FollowsRedirectToTheAsset) {
    Serve("new build");
    server_.Set("/releases/download/v0.3.0/" + kAsset,
                {.status = 302, .headers = {{"Location", server_.Url("/asset")}}});
    const auto outcome =
        Run(server_.Url("/releases/download/v0.3.0/" + kAsset), server_.Url("/checksums.txt"));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ReadFile(dest_), "new build");
}

TEST_F(DownloadTest, DeclaredLengthOverTheLimitCreatesNothing) {
    // 524288001 is one byte over 500 × 1048576, and the declared length alone refuses the download
    // before any file is created.
    server_.Set("/big", {.headers = {{"Content-Length", "524288001"}}, .body = "x"});
    const auto outcome = Run(server_.Url("/big"), "");
    EXPECT_EQ(outcome.error, "download failed: file too large (500.0 MB), exceeds limit (500 MB)");
    EXPECT_FALSE(Exists(dest_));
}

// A body without a declared length, ended by closing the connection.
class UndeclaredBody {
  public:
    explicit UndeclaredBody(std::uint64_t size)
        : loop_([size](int client) {
              net::testing::ReadRequest(client);
              net::testing::SendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
              const std::string block(65536, 'z');
              // For 1048577 bytes, this sends 16 full blocks and then one block of 1 byte.
              for (std::uint64_t sent = 0; sent < size; sent += block.size()) {
                  net::testing::SendAll(client,
                                        std::string_view(block).substr(
                                            0, std::min<std::uint64_t>(block.size(), size - sent)));
              }
              ::close(client);
          }) {}
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(loop_.Port()) + "/"; }

  private:
    net::testing::AcceptLoop loop_;
};

// Exactly kLimit bytes succeeds, while one byte more fails during the copy, prints nothing and
// removes the file.
TEST_F(DownloadTest, UndeclaredLengthIsCutWithAnError) {
    constexpr std::uint64_t kLimit = 1048576;
    {
        UndeclaredBody at_limit(kLimit);
        const auto outcome = Run(at_limit.Url(), "", false, kLimit);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(fs::file_size(dest_), kLimit);
    }
    UndeclaredBody over(kLimit + 1);
    const auto outcome = Run(over.Url(), "", true, kLimit);
    EXPECT_EQ(outcome.error, "download failed: file too large (1.0 MB), exceeds limit (1 MB)");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(Exists(dest_));
}

// The destination is a symlink to another file. The download must replace the link with a regular
// file and leave the link's target untouched.
TEST_F(DownloadTest, PlantedLinkAtTheDestinationIsNotFollowed) {
    Serve("new build");
    const fs::path victim = dir_ / "victim";
    WriteAll(victim, "precious", 0644);
    fs::create_symlink(victim, dest_);
    EXPECT_EQ(Run(server_.Url("/asset"), server_.Url("/checksums.txt")).error, "");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(dest_));
    EXPECT_EQ(ReadFile(dest_), "new build");

    // A hard link is dropped as well, not truncated.
    fs::remove(dest_);
    // Through the hard link, the victim keeps its content, so the destination was unlinked and
    // recreated rather than truncated in place.
    fs::create_hard_link(victim, dest_);
    EXPECT_EQ(Run(server_.Url("/asset"), server_.Url("/checksums.txt")).error, "");
    EXPECT_EQ(ReadFile(victim), "precious");
}

}  // namespace
