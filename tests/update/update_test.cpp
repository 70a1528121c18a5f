// Release lookup, download with checksum and replacement, against fake GitHub and mirror
// servers on 127.0.0.1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "platform/file.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/sha256.hpp"
#include "update/checker.hpp"
#include "update/downloader.hpp"
#include "update/release_lookup.hpp"
#include "update/replacer.hpp"

// Declared here so that Spawn can hand the test's own environment to the child that posix_spawn
// starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using support::FakeHttpServer;
using support::ReadFile;
using support::Reply;
using support::Sha256Hex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The asset name the GitHub lookup is expected to pick for linux/amd64. Checksum lines must carry
// this same name to apply to a download.
const std::string kAsset = "vopsel-linux-amd64";
// The path the GitHub lookup requests when the tag is empty, meaning the latest release. Fake
// replies for that case are registered under it.
const std::string kReleasePath = "/repos/qarv/vopsel-releases/releases/latest";

// Truncates and writes the file, then sets its permission bits. The default 0755 makes it usable
// as an executable; 0644 is passed where a test checks that the replacer makes its copy
// executable.
void WriteAll(const fs::path& path, std::string_view data, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// lstat rather than stat, so a dangling or planted symlink counts as present and is never
// followed.
bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A unique directory created under base. If mkdtemp fails, path_ stays empty, which the fixtures
// assert on and the /dev/shm test uses to skip. The destructor removes the whole tree and ignores
// errors.
class TempDir {
  public:
    explicit TempDir(const char* base = "/tmp") {
        std::string pattern = std::string(base) + "/vopsel-update-XXXXXX";
        // mkdtemp rewrites the XXXXXX inside pattern's own buffer, so pattern holds the created
        // name only when the call returns non-null.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Builds a GitHub release body in which each asset's download URL is /dl/<name> on the given
// server and each size is 1. For example, tag "v0.3.0" with assets {"a","b"} yields an assets
// array of two objects separated by one comma.
std::string Release(const std::string& tag, const std::vector<std::string>& assets,
                    const FakeHttpServer& server) {
    std::string list;
    for (const auto& name : assets) {
        // The comma goes only between entries, so a single asset gives no leading or trailing
        // comma.
        if (!list.empty()) list += ",";
        list += R"({"name":")" + name + R"(","browser_download_url":")" +
                server.Url("/dl/" + name) + R"(","size":1})";
    }
    return R"({"tag_name":")" + tag + R"(","draft":false,"assets":[)" + list + "]}";
}

// --- Release lookup ---

TEST(GitHubLookup, LatestRelease) {
    FakeHttpServer github;
    struct Case {
        const char* tag;
        const char* version;
    };
    // One leading "v" is stripped from the tag and no more. "v0.3.0" and "0.3.0" both become
    // "0.3.0", while "vv0.3.0" becomes "v0.3.0".
    for (const Case c :
         {Case{"v0.3.0", "0.3.0"}, Case{"0.3.0", "0.3.0"}, Case{"vv0.3.0", "v0.3.0"}}) {
        github.Set(
            kReleasePath,
            {.body = Release(c.tag,
                             {"vopsel-darwin-arm64", kAsset, "checksums.txt", "checksums.txt.sig"},
                             github)});
        // An empty tag asks for the latest release, so each round requests kReleasePath with the
        // reply just set.
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), "");
        ASSERT_TRUE(found) << found.error().Message();
        EXPECT_EQ(found->version, c.version);
        // The asset is chosen by exact name from among the darwin build and the two checksum
        // files. The checksum URL is checksums.txt, not checksums.txt.sig.
        EXPECT_EQ(found->download_url, github.Url("/dl/" + kAsset));
        EXPECT_EQ(found->checksum_url, github.Url("/dl/checksums.txt"));
    }
    // The headers of the first request stand for all of them. The test expects the GitHub v3 media
    // type, a User-Agent starting with "vopsel/", and no Authorization header.
    const auto request = github.Requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Accept"), "application/vnd.github.v3+json");
    EXPECT_THAT(request.Header("User-Agent").value_or(""), StartsWith("vopsel/"));
    EXPECT_EQ(request.Header("Authorization"), std::nullopt);
}

// A tag is percent-encoded into a single path segment. For example, "release/v1.0" becomes
// "release%2Fv1.0", and "a b/%" becomes "a%20b%2F%25". No reply is set for these paths, so each
// lookup fails with Not Found and the test only checks the target that was sent.
TEST(GitHubLookup, TagIsOnePathSegment) {
    FakeHttpServer github;
    struct Case {
        const char* tag;
        const char* target;
    };
    for (const Case c : {
             Case{"v0.1.0", "/repos/qarv/vopsel-releases/releases/tags/v0.1.0"},
             Case{"release/v1.0", "/repos/qarv/vopsel-releases/releases/tags/release%2Fv1.0"},
             Case{"v1?x=1#f", "/repos/qarv/vopsel-releases/releases/tags/v1%3Fx%3D1%23f"},
             Case{"a b/%", "/repos/qarv/vopsel-releases/releases/tags/a%20b%2F%25"},
         }) {
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), c.tag);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().Message(), "GitHub API returned error: Not Found") << c.tag;
        EXPECT_EQ(github.Requests().back().target, c.target);
    }
    // Encoded or not, a server that decodes the path before it removes dot segments would take
    // these up to another repository; no git tag can look like them.
    const auto sent = github.Requests().size();
    // Tags that are dot segments, contain one, or begin with a dot are refused by name before
    // anything is sent.
    for (const char* tag :
         {"../../../octo/other/releases/latest", "..", ".", "a/../../b", "v1/.hidden", ".v1"}) {
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), tag);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().Message(), std::string("invalid release tag \"") + tag + "\"");
    }
    EXPECT_EQ(github.Requests().size(), sent);
}

TEST(GitHubLookup, Failures) {
    FakeHttpServer github;
    // Installs a reply at the latest-release path and reduces the lookup to "ok" or its error
    // text.
    const auto lookup = [&](Reply reply) {
        github.Set(kReleasePath, std::move(reply));
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), "");
        return found ? std::string("ok") : found.error().Message();
    };
    EXPECT_EQ(lookup({.status = 403}), "GitHub API returned error: Forbidden");
    // Status 599 has no reason phrase, so the message ends right after the colon and space.
    EXPECT_EQ(lookup({.status = 599}), "GitHub API returned error: ");
    // A release without the linux/amd64 asset fails even though it has a checksum file.
    EXPECT_EQ(lookup({.body = Release("v0.3.0", {"vopsel-darwin-arm64", "checksums.txt"}, github)}),
              "no download resource found for platform (linux/amd64)");
    EXPECT_EQ(lookup({.body = R"({"tag_name": 3})"}),
              "cannot read number into string field tag_name");
    // Only the first 18 characters are compared, which is enough to see that the JSON decoder's
    // error passes through unwrapped.
    EXPECT_EQ(lookup({.body = "<html>"}).substr(0, 18), "invalid character ");

    // A release without checksums.txt is still found. The empty checksum_url later makes the
    // download skip verification with a warning.
    github.Set(kReleasePath, {.body = Release("v0.3.0", {kAsset}, github)});
    auto no_checksum = update::GetReleaseLocationFromGitHub(github.Url(), "");
    ASSERT_TRUE(no_checksum);
    EXPECT_EQ(no_checksum->checksum_url, "");

    // A body with no tag_name and no size still succeeds, giving an empty version.
    github.Set(kReleasePath,
               {.body = R"({"assets":[{"name":")" + kAsset + R"(","browser_download_url":"x"}]})"});
    auto no_tag = update::GetReleaseLocationFromGitHub(github.Url(), "");
    ASSERT_TRUE(no_tag);
    EXPECT_EQ(no_tag->version, "");

    // Port 1 on loopback is expected to refuse the connection. Only the start of the message is
    // fixed: the prefix, the GET with the full URL, and the dial step.
    const std::string closed = "http://127.0.0.1:1";
    auto refused = update::GetReleaseLocationFromGitHub(closed, "");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Message(),
                StartsWith("GitHub API request failed: Get \"" + closed + kReleasePath +
                           "\": dial tcp 127.0.0.1:1: connect: "));
}

// A mirror release.json with a fixed version "v0.3.0". The files argument is spliced in as already
// comma-joined entries.
std::string Manifest(const std::string& files) {
    return R"({"version":"v0.3.0","min_required_version":"0.1.0","files":[)" + files + "]}";
}

// One file entry. A null checksum leaves out the checksum_url key entirely, so tests can tell an
// absent key from an empty one.
std::string Entry(const char* platform, const char* arch, const char* download,
                  const char* checksum) {
    std::string text = std::string(R"({"name":"n","platform":")") + platform + R"(","arch":")" +
                       arch + R"(","size":10,"download_url":")" + download + "\"";
    if (checksum) text += std::string(R"(,"checksum_url":")") + checksum + "\"";
    return text + "}";
}

// The first three entries are passed over. "Linux" does not match the lowercase platform,
// "@evil.example/x" is not a path starting with "/", and the checksum of the third is a full URL.
// /a/5 is the first entry accepted, so /a/6 is never used. Both paths are joined to the mirror's
// base URL.
TEST(DodeLookup, FirstFittingEntryWithLocalPaths) {
    FakeHttpServer mirror;
    mirror.Set("/releases/release.json",
               {.body = Manifest(Entry("Linux", "amd64", "/a/1", "/c/1") + "," +
                                 Entry("linux", "amd64", "@evil.example/x", "/c/2") + "," +
                                 Entry("linux", "amd64", "/a/3", "https://evil.example/c") + "," +
                                 Entry("linux", "amd64", "/a/5", "/c/5") + "," +
                                 Entry("linux", "amd64", "/a/6", "/c/6"))});
    auto found = update::GetReleaseLocationFromDode(mirror.Url(), "");
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->version, "v0.3.0");
    EXPECT_EQ(found->download_url, mirror.Url("/a/5"));
    EXPECT_EQ(found->checksum_url, mirror.Url("/c/5"));

    // Without a checksum path, absent or empty, the base itself is the checksum file.
    for (const char* checksum : {static_cast<const char*>(nullptr), ""}) {
        mirror.Set("/releases/release.json",
                   {.body = Manifest(Entry("linux", "amd64", "/a/4", checksum) + "," +
                                     Entry("linux", "amd64", "/a/5", "/c/5"))});
        auto bare = update::GetReleaseLocationFromDode(mirror.Url(), "");
        ASSERT_TRUE(bare) << bare.error().Message();
        EXPECT_EQ(bare->download_url, mirror.Url("/a/4"));
        EXPECT_EQ(bare->checksum_url, mirror.Url());
    }
}

TEST(DodeLookup, Failures) {
    FakeHttpServer mirror;
    // The mirror can only serve the latest release. A named tag is refused before any request, as
    // the empty request log below shows.
    auto named = update::GetReleaseLocationFromDode(mirror.Url(), "v0.1.0");
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().Message(),
              "dode only supports updating to the latest version (use --source github for a "
              "specific version)");
    EXPECT_TRUE(mirror.Requests().empty());

    const auto lookup = [&](Reply reply) {
        mirror.Set("/releases/release.json", std::move(reply));
        auto found = update::GetReleaseLocationFromDode(mirror.Url(), "");
        return found ? std::string("ok") : found.error().Message();
    };
    EXPECT_EQ(lookup({.status = 503}), "Dode API returned error: Service Unavailable");
    // A size sent as a string fails decoding, and the decoder's text is prefixed with "failed to
    // parse response: ".
    EXPECT_EQ(lookup({.body = Manifest(R"({"platform":"linux","size":"10"})")}),
              "failed to parse response: cannot read string into integer field size");
    EXPECT_EQ(lookup({.body = Manifest(Entry("darwin", "arm64", "/a", "/c"))}),
              "no download resource found for platform (linux/amd64)");
    // A download path without a leading "/" is refused in the same way as a missing platform.
    EXPECT_EQ(lookup({.body = Manifest(Entry("linux", "amd64", "a", "/c"))}),
              "no download resource found for platform (linux/amd64)");
}

// The mirror's address is asked for only when the mirror is: the configuration behind it is
// not read while GitHub answers.
TEST(Lookup, MirrorIsAskedOnlyAfterThePrimaryFails) {
    FakeHttpServer github;
    FakeHttpServer mirror;
    github.Set(kReleasePath, {.body = Release("v0.3.0", {kAsset}, github)});
    mirror.Set("/releases/release.json", {.body = Manifest(Entry("linux", "amd64", "/a", "/c"))});
    int web_base_reads = 0;
    // web_base is a function, and each call is counted. This lets the test show that the mirror's
    // address is never asked for while GitHub answers.
    const update::ReleaseSources sources{.github_api_base = github.Url(), .web_base = [&] {
                                             ++web_base_reads;
                                             return mirror.Url();
                                         }};
    std::string out;
    const util::Writer writer = [&](std::string_view text) { out += text; };

    auto found = update::LookUpRelease(update::ReleaseSource::kGitHub, "", sources, writer);
    ASSERT_TRUE(found) << found.error().Message();
    // The GitHub result has its "v" stripped, while the mirror's version below is kept as the
    // manifest writes it, "v0.3.0".
    EXPECT_EQ(found->version, "0.3.0");
    EXPECT_EQ(web_base_reads, 0);
    EXPECT_EQ(out, "");

    github.Set(kReleasePath, {.status = 503});
    found = update::LookUpRelease(update::ReleaseSource::kGitHub, "", sources, writer);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->version, "v0.3.0");
    EXPECT_EQ(web_base_reads, 1);
    // On fallback the writer gets exactly two lines: the GitHub error, then the notice that the
    // mirror is being tried.
    EXPECT_EQ(out,
              "GitHub unavailable: GitHub API returned error: Service Unavailable\n"
              "Trying Dode mirror...\n");
}

// Without a function for it, the mirror's address is the configured web base URL.
TEST(Lookup, UnsetWebBaseIsTheConfiguredOne) {
    FakeHttpServer github;
    FakeHttpServer mirror;
    github.Set(kReleasePath, {.status = 503});
    mirror.Set("/releases/release.json", {.body = Manifest(Entry("linux", "amd64", "/a", "/c"))});
    support::Sandbox sandbox;
    // VOPSEL_WEB_URL is pointed at the mirror through the sandbox. The sources below leave
    // web_base unset, so the mirror's address must come from that configuration.
    sandbox.SetEnv("VOPSEL_WEB_URL", mirror.Url());
    const support::ScopedEnv scoped = sandbox.Apply();
    auto found = update::LookUpRelease(update::ReleaseSource::kGitHub, "",
                                       {.github_api_base = github.Url()}, [](std::string_view) {});
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->download_url, mirror.Url("/a"));
}

// An answer whose head arrives but whose body is then cut: reading the body failed, not the
// request, and where the body is decoded the failure is the decoder's.
TEST(Lookup, BodyCutShort) {
    struct Case {
        std::string reply;
        std::string github;  // what the GitHub lookup gives, "%s" for its URL
        std::string dode;    // the same for the mirror
    };
    // One body that carries the fields of both formats, so the same raw reply can be decoded by
    // both the GitHub and the mirror lookups.
    const std::string whole =
        R"({"tag_name":"v0.3.0","assets":[{"name":")" + kAsset +
        R"(","browser_download_url":"/a"}],"version":"v0.3.0","files":[{"platform":"linux",)"
        R"("arch":"amd64","download_url":"/a","checksum_url":"/c"}]})";
    // Each raw reply declares a Content-Length longer than what follows. When the bytes sent do
    // not form a value, the cut is reported as "unexpected EOF" with the URL; it is wrapped for
    // the mirror. A complete value followed by "\n{" is accepted, "<html>" fails at offset 0
    // before the cut matters, and a 503 status is reported ahead of any body problem.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tag_name\":\"v0.3",
         "Get \"%s\": unexpected EOF", "failed to parse response: Get \"%s\": unexpected EOF"},
        // A decoder that already holds a whole value does not wait for the rest.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + whole + "\n{", "ok 0.3.0",
         "ok v0.3.0"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<html>",
         "invalid character at offset 0 looking for beginning of value",
         "failed to parse response: invalid character at offset 0 looking for beginning of value"},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n{",
         "GitHub API returned error: Service Unavailable",
         "Dode API returned error: Service Unavailable"},
    };
    // Reduces a lookup to "ok <version>" or its error text, so one string comparison covers both
    // outcomes.
    const auto outcome = [](const util::Result<update::ReleaseLocation>& found) {
        return found ? "ok " + found->version : found.error().Message();
    };
    const auto expected = [](std::string text, const std::string& url) {
        if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, url);
        return text;
    };
    for (const auto& c : cases) {
        net::testing::RawServer server(c.reply);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        EXPECT_EQ(outcome(update::GetReleaseLocationFromGitHub(base, "")),
                  expected(c.github, base + kReleasePath))
            << c.reply;
        EXPECT_EQ(outcome(update::GetReleaseLocationFromDode(base, "")),
                  expected(c.dode, base + "/releases/release.json"))
            << c.reply;
    }
}

// --- Checksum file ---

TEST(Checksums, FirstApplyingLineDecides) {
    // The digest of "payload" is the hash of the downloaded file in every case. Only the text of
    // the checksum file varies.
    const std::string digest = Sha256Hex("payload");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other(64, 'a');
    struct Case {
        std::string file;
        std::string result;
    };
    const std::string mismatch = "hash mismatch: expected " + other + ", got " + digest;
    // Separators of two spaces, " *", or a tab are accepted, and CRLF endings are accepted too.
    // Blank and junk lines are skipped. A name with a "dist/" prefix, a ".zip" suffix or trailing
    // fields still applies, and a line for another build is passed over. Hex is compared
    // case-sensitively, so uppercase is a mismatch. The first applying line decides: the ".sig"
    // line gives a mismatch even though an exact line follows. An empty file finds nothing.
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
    // Checks the Sha256Hex helper itself against a fixed digest for empty input, so the cases
    // above rest on a working hash.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// --- Download ---

class DownloadTest : public ::testing::Test {
  protected:
    // Stops the test if the temporary directory was not made. Otherwise dest_ would be the
    // relative path "vopsel.new" in the working directory.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // Serves `payload` as the asset and a checksum file with `checksums` (or its own line).
    void Serve(const std::string& payload, const std::optional<std::string>& checksums = {}) {
        server_.Set("/asset", {.body = payload});
        server_.Set("/checksums.txt",
                    {.body = checksums.value_or(Sha256Hex(payload) + "  " + kAsset + "\n")});
    }

    struct Outcome {
        std::string error;  // empty on success
        std::string out;
    };
    // Runs DownloadAndVerify into dest_ and collects everything written. skip turns verification
    // off, and limit defaults to the library's maximum size.
    Outcome Run(const std::string& url, const std::string& checksum_url, bool skip = false,
                std::uint64_t limit = update::kMaxDownloadSize) {
        std::string out;
        auto status = update::DownloadAndVerify(
            url, dest_, checksum_url, skip, [&](std::string_view text) { out += text; }, limit);
        return Outcome{status ? "" : status.error().Message(), out};
    }

    FakeHttpServer server_;
    TempDir dir_;
    // Members are initialized in declaration order, so dir_ already exists when dest_ is built
    // from it.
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
    // EXPECT_TRUE with == is used so that a failure does not print two ten-MiB strings.
    EXPECT_TRUE(ReadFile(dest_) == payload);
}

// A nine-byte payload is reported as "0.0 MB". The mismatch is wrapped as a verification failure,
// and the downloaded file is deleted.
TEST_F(DownloadTest, MismatchRemovesTheFile) {
    Serve("new build", std::string(64, 'a') + "  " + kAsset + "\n");
    const auto outcome = Run(server_.Url("/asset"), server_.Url("/checksums.txt"));
    EXPECT_EQ(outcome.error, "verification failed: hash mismatch: expected " +
                                 std::string(64, 'a') + ", got " + Sha256Hex("new build"));
    EXPECT_EQ(outcome.out, "Download complete (0.0 MB)\nVerifying file integrity...\n");
    EXPECT_FALSE(Exists(dest_));
}

// With skip set, the checksum file is never fetched, as the request log at the end shows. With an
// empty checksum URL, a different warning is printed. Either way the file is kept.
TEST_F(DownloadTest, SkippedOrMissingVerification) {
    Serve("new build", "not even a checksum file");
    auto skipped = Run(server_.Url("/asset"), server_.Url("/checksums.txt"), true);
    EXPECT_EQ(skipped.error, "");
    EXPECT_EQ(skipped.out, "Download complete (0.0 MB)\nWarning: Verification skipped\n");
    auto missing = Run(server_.Url("/asset"), "");
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(missing.out,
              "Download complete (0.0 MB)\nWarning: Checksum file not found, skipping "
              "verification\n");
    EXPECT_EQ(ReadFile(dest_), "new build");
    for (const auto& request : server_.Requests()) EXPECT_EQ(request.path, "/asset");
}

TEST_F(DownloadTest, FailedRequests) {
    Serve("new build");
    server_.Set("/gone.txt", {.status = 404});
    // A 404 on the asset yields the doubled "download failed:" prefix, prints nothing, and leaves
    // no file behind.
    auto missing = Run(server_.Url("/missing"), server_.Url("/checksums.txt"));
    EXPECT_EQ(missing.error, "download failed: download failed: HTTP 404 Not Found");
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(Exists(dest_));

    // When the checksum file cannot be fetched, the already downloaded file is removed.
    auto no_checksums = Run(server_.Url("/asset"), server_.Url("/gone.txt"));
    EXPECT_EQ(no_checksums.error, "verification failed: checksum file returned error: Not Found");
    EXPECT_FALSE(Exists(dest_));

    auto refused = Run("http://127.0.0.1:1/asset", "");
    EXPECT_EQ(refused.error,
              "download failed: Get \"http://127.0.0.1:1/asset\": dial tcp 127.0.0.1:1: connect: "
              "connection refused");

    // A body that breaks off is the copy's failure, worded as the read gives it, even after a
    // redirect.
    net::testing::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf a build");
    // The raw server declares 100 bytes but sends fewer. The same cut must surface identically
    // whether it is fetched directly or through the 302 from /moved.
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
    // 524288001 bytes is one byte over 500 MiB, shown as "500.0 MB". The declared length alone is
    // enough to refuse the download before the destination is created.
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

TEST_F(DownloadTest, UndeclaredLengthIsCutWithAnError) {
    constexpr std::uint64_t kLimit = 1048576;
    {
        UndeclaredBody at_limit(kLimit);
        const auto outcome = Run(at_limit.Url(), "", false, kLimit);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(fs::file_size(dest_), kLimit);
    }
    // One byte over the limit is cut with an error and the partial file is removed. skip is true,
    // so no checksum step is involved and nothing is printed.
    UndeclaredBody over(kLimit + 1);
    const auto outcome = Run(over.Url(), "", true, kLimit);
    EXPECT_EQ(outcome.error, "download failed: file too large (1.0 MB), exceeds limit (1 MB)");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(Exists(dest_));
}

// A symlink at the destination is replaced rather than written through, so the victim keeps its
// content and dest_ ends as a regular file.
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
    // With a hard link, the victim keeps its content. This shows the destination name was unlinked
    // and recreated, not truncated in place.
    fs::create_hard_link(victim, dest_);
    EXPECT_EQ(Run(server_.Url("/asset"), server_.Url("/checksums.txt")).error, "");
    EXPECT_EQ(ReadFile(victim), "precious");
}

// --- Replacement ---

class ReplaceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // Replaces current_ with new_ and keeps the old file at backup_. A null download skips the
    // check that new_ is still the downloaded file, and default moves are used unless given.
    util::Status Replace(const util::FileDescriptor* download = nullptr,
                         const update::FileMoves& moves = {}) {
        return update::ReplaceBinaryWithBackup(current_, new_, backup_, download, out_, moves);
    }

    TempDir dir_;
    // All three names share dir_: vopsel, vopsel.new, and vopsel.old as the backup.
    std::string current_ = (dir_ / "vopsel").string();
    std::string new_ = current_ + ".new";
    std::string backup_ = current_ + ".old";
    std::string printed_;
    // Collects warnings so that tests can check what was printed.
    util::Writer out_ = [this](std::string_view text) { printed_ += text; };
};

// The moves of a system that refuses hard links (protected links, or a file system without
// them), with or without a way to swap two names in one step.
update::FileMoves WithoutHardLinks(bool exchange) {
    // link always fails with EPERM. exchange is replaced with an EINVAL failure only when no swap
    // is wanted; otherwise the default swap stays.
    update::FileMoves moves;
    moves.link = [](const std::string& from, const std::string& to) {
        return util::Status(platform::LinkError("link", from, to, EPERM));
    };
    if (!exchange) {
        moves.exchange = [](const std::string& a, const std::string& b) {
            return util::Status(platform::LinkError("rename", a, b, EINVAL));
        };
    }
    return moves;
}

// args is taken by value so that data() gives the mutable char* that argv needs. argv[0] is the
// program path, and posix_spawn does no PATH search. Returns -1 if the spawn fails.
pid_t Spawn(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// A real running executable at the path: a copy of sleep left running for 30 seconds.
TEST_F(ReplaceTest, RunningCopyIsReplacedUnderIt) {
    fs::copy_file("/bin/sleep", current_);
    const std::string old = ReadFile(current_);
    const pid_t pid = Spawn(current_, {"30"});
    ASSERT_GT(pid, 0);
    // Wait until the copy is running its own image, not still being exec'd.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == current_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WriteAll(new_, "#!/bin/sh\necho new\n");

    // ReplaceBinary keeps its backup at current_ + ".old", which is why backup_ is checked below.
    auto replaced = update::ReplaceBinary(current_, new_, nullptr, out_);
    EXPECT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(::kill(pid, 0), 0) << "the running copy was disturbed";
    EXPECT_EQ(ReadFile(current_), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(ReadFile(backup_) == old);
    EXPECT_FALSE(Exists(new_));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Dying by SIGKILL rather than by exit confirms the process was still running the old image
    // until it was killed.
    EXPECT_TRUE(WIFSIGNALED(status));
}

// With hard links, and where they are refused but two names can be swapped, a process that
// is killed at any moment leaves an executable at the path.
TEST_F(ReplaceTest, PathNeverMissingWhileReplaced) {
    for (const bool links : {true, false}) {
        const update::FileMoves moves = links ? update::FileMoves{} : WithoutHardLinks(true);
        WriteAll(current_, "build 0");
        std::atomic<bool> done{false};
        std::atomic<int> checks{0};
        std::atomic<int> missing{0};
        std::thread watcher([&] {
            while (!done) {
                struct stat st {};
                if (::stat(current_.c_str(), &st) != 0) ++missing;
                ++checks;
            }
        });
        for (int i = 1; i <= 300; ++i) {
            WriteAll(new_, "build " + std::to_string(i));
            auto replaced = Replace(nullptr, moves);
            ASSERT_TRUE(replaced) << replaced.error().Message();
        }
        done = true;
        watcher.join();
        EXPECT_EQ(missing.load(), 0) << "of " << checks.load() << " checks, links " << links;
        // After 300 rounds the backup holds build 299, so each round moved the previous executable
        // to the backup.
        EXPECT_EQ(ReadFile(current_), "build 300");
        EXPECT_EQ(ReadFile(backup_), "build 299");
        EXPECT_FALSE(Exists(new_));
    }
}

TEST_F(ReplaceTest, WithoutHardLinks) {
    // No swap either: the files are moved one by one.
    WriteAll(current_, "old");
    WriteAll(new_, "new");
    auto replaced = Replace(nullptr, WithoutHardLinks(false));
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
    EXPECT_FALSE(Exists(new_));

    // The swap made, the old one cannot take the backup name: both are back where they were.
    WriteAll(current_, "old");
    WriteAll(new_, "verified");
    fs::remove(backup_);
    // The descriptor pins the verified file, so NamesDownload can later confirm that new_ still
    // names it after the swap was undone.
    util::FileDescriptor download(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    update::FileMoves moves = WithoutHardLinks(true);
    moves.rename = [](const std::string& from, const std::string& to) {
        return util::Status(platform::LinkError("rename", from, to, EACCES));
    };
    replaced = Replace(&download, moves);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to backup old version: rename " + new_ + " " +
                                              backup_ + ": permission denied");
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_EQ(ReadFile(new_), "verified");
    EXPECT_TRUE(update::NamesDownload(new_, download));
    EXPECT_FALSE(Exists(backup_));

    // One by one, when the new file cannot be put in place the old one is put back, or the
    // failure to do so is reported.
    moves = WithoutHardLinks(false);
    // The old file is renamed to the backup by the real rename, putting the new one in place is
    // refused, and so is the restore. The result is an error, a printed warning, and the old build
    // left at backup_.
    moves.rename = [&](const std::string& from, const std::string& to) {
        if (from == new_ || from == backup_) {
            return util::Status(platform::LinkError("rename", from, to, EACCES));
        }
        return platform::TryRename(from, to);
    };
    replaced = Replace(nullptr, moves);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to replace new version: rename " + new_ + " " +
                                              current_ + ": permission denied");
    EXPECT_EQ(printed_, "Warning: Failed to restore old version: rename " + backup_ + " " +
                            current_ + ": permission denied\n");
    EXPECT_EQ(ReadFile(backup_), "old");
}

// What a refused hard link leads to: where there are none to be had (EPERM, ENOTSUP,
// EMLINK) the names are swapped, across file systems (EXDEV) the backup is a copy, and any
// other refusal fails with both files where they were.
TEST_F(ReplaceTest, RefusedHardLinkDecidesTheWayRound) {
    enum class Way { kSwap, kCopy, kFail };
    struct Case {
        int error;
        Way way;
    };
    // For the failing codes, the error is the link of current_ to backup_ itself, so the backup is
    // made by hard-linking first. The exchange hook records whether a swap was attempted and then
    // forwards it to the real one.
    const Case cases[] = {
        {EPERM, Way::kSwap},  {ENOTSUP, Way::kSwap}, {EOPNOTSUPP, Way::kSwap},
        {EMLINK, Way::kSwap}, {EXDEV, Way::kCopy},   {EACCES, Way::kFail},
        {ENOSYS, Way::kFail}, {EINVAL, Way::kFail},  {ENOENT, Way::kFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WriteAll(current_, "old");
        WriteAll(new_, "new");
        fs::remove(backup_);
        bool swapped = false;
        update::FileMoves moves;
        moves.link = [&c](const std::string& from, const std::string& to) {
            return util::Status(platform::LinkError("link", from, to, c.error));
        };
        moves.exchange = [&swapped](const std::string& a, const std::string& b) {
            swapped = true;
            return platform::TryExchange(a, b);
        };
        auto replaced = Replace(nullptr, moves);
        if (c.way == Way::kFail) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().Message(),
                      "failed to backup old version: " +
                          platform::LinkError("link", current_, backup_, c.error).Message());
            EXPECT_EQ(ReadFile(current_), "old");
            EXPECT_EQ(ReadFile(new_), "new");
            EXPECT_FALSE(swapped);
            continue;
        }
        ASSERT_TRUE(replaced) << replaced.error().Message();
        EXPECT_EQ(swapped, c.way == Way::kSwap);
        EXPECT_EQ(ReadFile(current_), "new");
        EXPECT_EQ(ReadFile(backup_), "old");
        EXPECT_FALSE(Exists(new_));
    }
}

// A rename onto the executable that meets another file system copies the new one in, with
// the old one kept as a hard link or moved aside.
TEST_F(ReplaceTest, RenameAcrossFileSystemsCopiesTheNewOneIn) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links);
        WriteAll(current_, "old");
        WriteAll(new_, "new", 0644);
        fs::remove(backup_);
        update::FileMoves moves = links ? update::FileMoves{} : WithoutHardLinks(false);
        moves.rename = [this](const std::string& from, const std::string& to) {
            if (from == new_) return util::Status(platform::LinkError("rename", from, to, EXDEV));
            return platform::TryRename(from, to);
        };
        auto replaced = Replace(nullptr, moves);
        ASSERT_TRUE(replaced) << replaced.error().Message();
        EXPECT_EQ(ReadFile(current_), "new");
        EXPECT_EQ(ReadFile(backup_), "old");
        EXPECT_FALSE(Exists(new_));
        struct stat st {};
        ASSERT_EQ(::stat(current_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0111u) << "the copy is executable";
    }
}

// A stale backup from an earlier run is overwritten by the current build.
TEST_F(ReplaceTest, LeftoverBackupIsReplaced) {
    WriteAll(current_, "old");
    WriteAll(new_, "new");
    WriteAll(backup_, "ancient");
    ASSERT_TRUE(Replace());
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
}

// The symlink at current_ is itself replaced and moved to the backup, while its target keeps the
// old content.
TEST_F(ReplaceTest, SymbolicLinkIsReplacedNotItsTarget) {
    const fs::path target = dir_ / "real-vopsel";
    WriteAll(target, "old");
    fs::create_symlink(target, current_);
    WriteAll(new_, "new");
    ASSERT_TRUE(Replace());
    EXPECT_FALSE(fs::is_symlink(current_));
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(fs::is_symlink(backup_));
}

TEST_F(ReplaceTest, FailedRenameLeavesTheOldExecutable) {
    WriteAll(current_, "old");
    // The rename fails with ENOTDIR. The old executable stays and no backup is left behind.
    fs::create_directory(new_);  // a directory cannot take the place of a file
    auto replaced = Replace();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to replace new version: rename " + new_ + " " +
                                              current_ + ": not a directory");
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_FALSE(Exists(backup_));

    // A missing current executable fails at the hard link to the backup with ENOENT.
    auto no_current =
        update::ReplaceBinaryWithBackup(current_ + "-gone", current_, backup_, nullptr, out_);
    ASSERT_FALSE(no_current);
    EXPECT_EQ(no_current.error().Message(), "failed to backup old version: link " + current_ +
                                                "-gone " + backup_ + ": no such file or directory");
}

TEST_F(ReplaceTest, OnlyTheDownloadedFileIsInstalled) {
    WriteAll(current_, "old");
    WriteAll(new_, "verified");
    // The descriptor identifies the verified file. Replacement is refused once new_ names any
    // other file, or nothing at all, and no change is made.
    util::FileDescriptor download(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(download.Valid());
    const std::string refused =
        "failed to replace new version: " + new_ + " is no longer the file that was downloaded";

    // Another process's file at the name, then no file at all.
    WriteAll(dir_ / "other", "fragment");
    fs::rename(dir_ / "other", new_);
    auto replaced = Replace(&download);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), refused);
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_EQ(ReadFile(new_), "fragment");
    EXPECT_FALSE(Exists(backup_));
    fs::remove(new_);
    replaced = Replace(&download);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), refused);
    EXPECT_EQ(ReadFile(current_), "old");

    WriteAll(new_, "verified");
    // A fresh descriptor on the newly written file matches new_ again, so the replacement goes
    // through.
    download.reset(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    replaced = Replace(&download);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "verified");
    EXPECT_EQ(ReadFile(backup_), "old");
}

TEST_F(ReplaceTest, AcrossFileSystemsByCopying) {
    // Runs only if /dev/shm yields a directory on a different device (st_dev) than dir_.
    TempDir shm("/dev/shm");
    struct stat here {
    }, there{};
    if (shm.Path().empty() || ::stat(dir_.Path().c_str(), &here) != 0 ||
        ::stat(shm.Path().c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // The new file on another file system.
    WriteAll(current_, "old");
    const std::string far_new = (shm / "vopsel.new").string();
    // The new file sits on the other file system with mode 0644. It is copied in as an executable,
    // and the far copy is removed.
    WriteAll(far_new, "new", 0644);
    util::FileDescriptor download(::open(far_new.c_str(), O_RDONLY | O_CLOEXEC));
    auto replaced = update::ReplaceBinaryWithBackup(current_, far_new, backup_, &download, out_);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
    EXPECT_FALSE(Exists(far_new));
    struct stat st {};
    ASSERT_EQ(::stat(current_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u) << "the copy is executable";

    // The backup on another file system.
    WriteAll(new_, "newer");
    // The backup lives on the other file system, so the old build must reach it by copying rather
    // than by a link.
    const std::string far_backup = (shm / "vopsel.old").string();
    replaced = update::ReplaceBinaryWithBackup(current_, new_, far_backup, nullptr, out_);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "newer");
    EXPECT_EQ(ReadFile(far_backup), "new");
}

}  // namespace
