// Release lookup on GitHub and on the mirror, against fake servers on 127.0.0.1.
#include "update/release_lookup.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "update/update_test_util.hpp"

namespace {

using support::FakeHttpServer;
using support::Reply;
using ::testing::StartsWith;
using updatetest::kAsset;

// The target the GitHub lookup requests when no tag is given, so a reply set here answers every
// latest-release lookup in these tests.
const std::string kReleasePath = "/repos/qarv/vopsel-releases/releases/latest";

// Builds a GitHub-style release body in which each asset's download URL points back at `server`
// under /dl/<name>, so a chosen URL can be compared to `server.Url("/dl/" + name)`.
std::string Release(const std::string& tag, const std::vector<std::string>& assets,
                    const FakeHttpServer& server) {
    std::string list;
    for (const auto& name : assets) {
        // Commas go only between entries, so one asset gives no leading comma and an empty list
        // gives "[]".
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
    // The cases show that one leading "v" is stripped from the tag and no more: "v0.3.0" and
    // "0.3.0" both give "0.3.0", while "vv0.3.0" gives "v0.3.0".
    for (const Case c :
         {Case{"v0.3.0", "0.3.0"}, Case{"0.3.0", "0.3.0"}, Case{"vv0.3.0", "v0.3.0"}}) {
        // Each pass replaces the reply at the same path. Among the four assets the lookup must
        // pick kAsset over the darwin build, and checksums.txt over its .sig.
        github.Set(
            kReleasePath,
            {.body = Release(c.tag,
                             {"vopsel-darwin-arm64", kAsset, "checksums.txt", "checksums.txt.sig"},
                             github)});
        // The bare server URL is the API base, and an empty tag means the latest release.
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), "");
        ASSERT_TRUE(found) << found.error().Message();
        EXPECT_EQ(found->version, c.version);
        EXPECT_EQ(found->download_url, github.Url("/dl/" + kAsset));
        EXPECT_EQ(found->checksum_url, github.Url("/dl/checksums.txt"));
    }
    // Only the first request's headers are checked. It must ask for GitHub's v3 JSON, name itself
    // "vopsel/..." and send no Authorization header.
    const auto request = github.Requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Accept"), "application/vnd.github.v3+json");
    EXPECT_THAT(request.Header("User-Agent").value_or(""), StartsWith("vopsel/"));
    EXPECT_EQ(request.Header("Authorization"), std::nullopt);
}

TEST(GitHubLookup, TagIsOnePathSegment) {
    FakeHttpServer github;
    struct Case {
        const char* tag;
        const char* target;
    };
    // Each tag must be percent-encoded as a single path segment: "/" to %2F, "?" to %3F, "=" to
    // %3D, "#" to %23, space to %20 and "%" itself to %25. No reply is set at these paths, so each
    // lookup ends in the server's Not Found.
    for (const Case c : {
             Case{"v0.1.0", "/repos/qarv/vopsel-releases/releases/tags/v0.1.0"},
             Case{"release/v1.0", "/repos/qarv/vopsel-releases/releases/tags/release%2Fv1.0"},
             Case{"v1?x=1#f", "/repos/qarv/vopsel-releases/releases/tags/v1%3Fx%3D1%23f"},
             Case{"a b/%", "/repos/qarv/vopsel-releases/releases/tags/a%20b%2F%25"},
         }) {
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), c.tag);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().Message(), "GitHub API returned error: Not Found") << c.tag;
        // `target` is the request line's path exactly as sent, so this checks the encoding byte
        // for byte.
        EXPECT_EQ(github.Requests().back().target, c.target);
    }
    // Encoded or not, a server that decodes the path before it removes dot segments would take
    // these up to another repository; no git tag can look like them.
    const auto sent = github.Requests().size();
    // Tags with a dot segment, or with any segment that starts with a dot (".v1", "v1/.hidden"),
    // are refused before a request is made.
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
    // Installs `reply` at the latest-release path and gives "ok" or the error message, so each
    // failure case fits on one line.
    const auto lookup = [&](Reply reply) {
        github.Set(kReleasePath, std::move(reply));
        auto found = update::GetReleaseLocationFromGitHub(github.Url(), "");
        return found ? std::string("ok") : found.error().Message();
    };
    EXPECT_EQ(lookup({.status = 403}), "GitHub API returned error: Forbidden");
    // 599 has no reason phrase, so the message ends right after the colon.
    EXPECT_EQ(lookup({.status = 599}), "GitHub API returned error: ");
    // Without the kAsset entry nothing fits the platform the lookup looks for, which the message
    // names as linux/amd64.
    EXPECT_EQ(lookup({.body = Release("v0.3.0", {"vopsel-darwin-arm64", "checksums.txt"}, github)}),
              "no download resource found for platform (linux/amd64)");
    EXPECT_EQ(lookup({.body = R"({"tag_name": 3})"}),
              "cannot read number into string field tag_name");
    // Only the first 18 characters are compared. The rest is the decoder's detail, shown in full
    // in BodyCutShort.
    EXPECT_EQ(lookup({.body = "<html>"}).substr(0, 18), "invalid character ");

    // A release with no checksums.txt asset still succeeds, and its checksum URL is left empty.
    github.Set(kReleasePath, {.body = Release("v0.3.0", {kAsset}, github)});
    auto no_checksum = update::GetReleaseLocationFromGitHub(github.Url(), "");
    ASSERT_TRUE(no_checksum);
    EXPECT_EQ(no_checksum->checksum_url, "");

    // A missing tag_name is not an error. The version simply comes back empty.
    github.Set(kReleasePath,
               {.body = R"({"assets":[{"name":")" + kAsset + R"(","browser_download_url":"x"}]})"});
    auto no_tag = update::GetReleaseLocationFromGitHub(github.Url(), "");
    ASSERT_TRUE(no_tag);
    EXPECT_EQ(no_tag->version, "");

    // Nothing is expected to listen on port 1 of the loopback address. The message must name the
    // full URL that was tried, but the system's reason after "connect: " is not compared.
    const std::string closed = "http://127.0.0.1:1";
    auto refused = update::GetReleaseLocationFromGitHub(closed, "");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Message(),
                StartsWith("GitHub API request failed: Get \"" + closed + kReleasePath +
                           "\": dial tcp 127.0.0.1:1: connect: "));
}

// Builds the mirror's release.json with a fixed "v0.3.0" version around the given file entries.
std::string Manifest(const std::string& files) {
    return R"({"version":"v0.3.0","min_required_version":"0.1.0","files":[)" + files + "]}";
}

// Builds one mirror file entry. A null `checksum` leaves out the checksum_url key entirely, while
// "" writes it with an empty value.
std::string Entry(const char* platform, const char* arch, const char* download,
                  const char* checksum) {
    std::string text = std::string(R"({"name":"n","platform":")") + platform + R"(","arch":")" +
                       arch + R"(","size":10,"download_url":")" + download + "\"";
    if (checksum) text += std::string(R"(,"checksum_url":")") + checksum + "\"";
    return text + "}";
}

TEST(DodeLookup, FirstFittingEntryWithLocalPaths) {
    FakeHttpServer mirror;
    // Only the fourth entry fits. "Linux" fails a case-sensitive platform match, a download path
    // not starting with "/" is refused, and so is a checksum that is a full URL. The fifth entry
    // also fits but loses because the first fitting entry wins.
    mirror.Set("/releases/release.json",
               {.body = Manifest(Entry("Linux", "amd64", "/a/1", "/c/1") + "," +
                                 Entry("linux", "amd64", "@evil.example/x", "/c/2") + "," +
                                 Entry("linux", "amd64", "/a/3", "https://evil.example/c") + "," +
                                 Entry("linux", "amd64", "/a/5", "/c/5") + "," +
                                 Entry("linux", "amd64", "/a/6", "/c/6"))});
    auto found = update::GetReleaseLocationFromDode(mirror.Url(), "");
    ASSERT_TRUE(found) << found.error().Message();
    // The mirror's version keeps its "v", unlike a GitHub tag.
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
        // With no checksum path, the checksum URL is the mirror base itself, as the comment above
        // says.
        EXPECT_EQ(bare->checksum_url, mirror.Url());
    }
}

TEST(DodeLookup, Failures) {
    FakeHttpServer mirror;
    // The mirror only serves the latest release, so a named tag fails before any request, as the
    // empty request list confirms.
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
    // A size given as a string is a decode error, reported with the "failed to parse response:"
    // prefix.
    EXPECT_EQ(lookup({.body = Manifest(R"({"platform":"linux","size":"10"})")}),
              "failed to parse response: cannot read string into integer field size");
    EXPECT_EQ(lookup({.body = Manifest(Entry("darwin", "arm64", "/a", "/c"))}),
              "no download resource found for platform (linux/amd64)");
    // A download path without a leading "/" makes the only entry unfit.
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
    // Counts calls to the web_base function, to prove the mirror's address is fetched lazily.
    int web_base_reads = 0;
    const update::ReleaseSources sources{.github_api_base = github.Url(), .web_base = [&] {
                                             ++web_base_reads;
                                             return mirror.Url();
                                         }};
    std::string out;
    const util::Writer writer = [&](std::string_view text) { out += text; };

    // GitHub answers, so the version has its "v" stripped, the mirror's address is never read and
    // nothing is printed.
    auto found = update::LookUpRelease(update::ReleaseSource::kGitHub, "", sources, writer);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->version, "0.3.0");
    EXPECT_EQ(web_base_reads, 0);
    EXPECT_EQ(out, "");

    // A 503 from GitHub makes the lookup fall back to the mirror. The "v0.3.0" version shows that
    // the mirror answered, and the writer receives the two notice lines.
    github.Set(kReleasePath, {.status = 503});
    found = update::LookUpRelease(update::ReleaseSource::kGitHub, "", sources, writer);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->version, "v0.3.0");
    EXPECT_EQ(web_base_reads, 1);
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
    // The sandbox sets VOPSEL_WEB_URL, and the sources give no web_base function, so the download
    // URL can only come from the environment.
    support::Sandbox sandbox;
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
    // One object carries both GitHub's fields and the mirror's, so a single raw reply can serve
    // both lookups.
    const std::string whole =
        R"({"tag_name":"v0.3.0","assets":[{"name":")" + kAsset +
        R"(","browser_download_url":"/a"}],"version":"v0.3.0","files":[{"platform":"linux",)"
        R"("arch":"amd64","download_url":"/a","checksum_url":"/c"}]})";
    // Each reply declares more bytes than it carries. A short JSON body fails at EOF: GitHub
    // reports the bare read error, while the mirror wraps it in its parse prefix. Extra bytes
    // after a complete value are never waited for. "<html>" fails on its first byte. A 503 is
    // judged from the head alone.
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
    // Reduces a result to "ok <version>" or the error message, so one string comparison covers
    // both outcomes.
    const auto outcome = [](const util::Result<update::ReleaseLocation>& found) {
        return found ? "ok " + found->version : found.error().Message();
    };
    // Puts the URL that was requested in place of the first "%s".
    const auto expected = [](std::string text, const std::string& url) {
        if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, url);
        return text;
    };
    for (const auto& c : cases) {
        // A new server per case sends `c.reply` byte for byte.
        net::testing::RawServer server(c.reply);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        // Both lookups run against the same reply, each with the path it requests filled into its
        // expected message.
        EXPECT_EQ(outcome(update::GetReleaseLocationFromGitHub(base, "")),
                  expected(c.github, base + kReleasePath))
            << c.reply;
        EXPECT_EQ(outcome(update::GetReleaseLocationFromDode(base, "")),
                  expected(c.dode, base + "/releases/release.json"))
            << c.reply;
    }
}

}  // namespace
