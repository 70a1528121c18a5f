// `vopsel update` as a user runs it: a copy of the tool in a directory of its own, a fake
// GitHub API and a fake mirror on 127.0.0.1. The copy is the test build (vopsel_test_api),
// whose GitHub API base comes from VOPSEL_TEST_GITHUB_API_URL; the mirror is the web
// service that VOPSEL_WEB_URL names.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/test_peers.hpp"
#include "support/fake_http_server.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using support::FakeHttpServer;
using support::ReadFile;
using support::Reply;
using support::Sha256Hex;

using namespace std::chrono_literals;

// Where the tool asks the fake GitHub API for the newest release; GithubRelease sets the reply
// here, while a run given --version asks for releases/tags/<tag> instead (see AllSourcesFail).
const std::string kReleasePath = "/repos/qarv/vopsel-releases/releases/latest";
// Big enough to arrive in parts.
const std::string kNewBuild =
    "#!/bin/sh\necho \"vopsel 0.3.0 here\"\nexit 0\n# " + std::string(20000, 'x') + "\n";

// Inode, size and modification time: a replaced or rewritten file changes one of them.
std::string Identity(const fs::path& path) {
    // On a failed stat the result is "missing", which no formatted identity can equal, so a
    // removed executable never compares equal to original_.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    // The nanoseconds of the modification time are included so that a rewrite within the same
    // second, at the same size and inode, still changes the identity.
    return fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Each test gets a fresh sandbox, two fake servers and a copy of the test build at
// <root>/opt/vopsel; a test sets the release replies it needs, runs Update and then checks the
// copy with ExpectUnchanged or ExpectUpdated.
class UpdateE2E : public ::testing::Test {
  protected:
    // The variables are set before any run, so every RunBinary from this sandbox points the copy
    // at the two fake servers. A directory of its own lets tests count what an update leaves
    // beside the executable.
    void SetUp() override {
        sandbox_.SetEnv("VOPSEL_WEB_URL", mirror_.Url());
        sandbox_.SetEnv("VOPSEL_TEST_GITHUB_API_URL", github_.Url());
        fs::create_directories(exe_.parent_path());
        fs::copy_file(VOPSEL_TEST_API_BINARY, exe_);
        // Taken right after the copy, so ExpectUnchanged compares against the file as installed.
        original_ = Identity(exe_);
        // GitHub hands out asset addresses that redirect to a storage host.
        github_.Set("/download/vopsel-linux-amd64",
                    {.status = 302, .headers = {{"Location", github_.Url("/objects/1")}}});
        // The redirect target and the mirror's file serve the same kNewBuild, and both checksum
        // files list its hash, so an install verifies whichever source it comes from.
        github_.Set("/objects/1", {.body = kNewBuild});
        github_.Set("/download/checksums.txt", {.body = Checksums()});
        mirror_.Set("/files/vopsel-linux-amd64", {.body = kNewBuild});
        mirror_.Set("/files/checksums.txt", {.body = Checksums()});
    }

    // Two lines of "<hex>  <name>" with another platform's entry first, so the tool has to find
    // its own line by name rather than take the first one.
    static std::string Checksums() {
        return Sha256Hex("other") + "  vopsel-darwin-arm64\n" + Sha256Hex(kNewBuild) +
               "  vopsel-linux-amd64\n";
    }

    // The tag is written as given; GitHub's "v0.3.0" is printed as "0.3.0", while the mirror's
    // version keeps its "v" (see FallsBackToTheMirror).
    void GithubRelease(const std::string& tag, bool with_checksums = true) {
        std::string assets = R"({"name":"vopsel-linux-amd64","browser_download_url":")" +
                             github_.Url("/download/vopsel-linux-amd64") + "\"}";
        // Without the checksums asset the dry run shows an empty Checksum URL.
        if (with_checksums) {
            assets += R"(,{"name":"checksums.txt","browser_download_url":")" +
                      github_.Url("/download/checksums.txt") + "\"}";
        }
        github_.Set(kReleasePath,
                    {.body = R"({"tag_name":")" + tag + R"(","assets":[)" + assets + "]}"});
    }

    // The file and checksum URLs are paths, resolved against the mirror's own URL, where SetUp
    // serves /files/vopsel-linux-amd64 and /files/checksums.txt.
    void MirrorRelease(const std::string& version) {
        mirror_.Set("/releases/release.json",
                    {.body = R"({"version":")" + version +
                             R"(","files":[{"platform":"linux","arch":"amd64","size":40,)"
                             R"("download_url":"/files/vopsel-linux-amd64",)"
                             R"("checksum_url":"/files/checksums.txt"}]})"});
    }

    // Runs the copy at exe_, not VOPSEL_BINARY, so the update replaces exe_ itself.
    support::RunResult Update(std::vector<std::string> args) {
        args.insert(args.begin(), "update");
        return support::RunBinary(sandbox_, {.args = std::move(args), .program = exe_.string()});
    }

    // No .new or .old left behind means a failed update also removed its temporary files.
    void ExpectUnchanged() {
        EXPECT_EQ(Identity(exe_), original_) << "the installed binary changed";
        EXPECT_FALSE(fs::exists(exe_.string() + ".new"));
        EXPECT_FALSE(fs::exists(exe_.string() + ".old"));
    }

    // Running the new file proves that the swap kept it executable, not only that its bytes match.
    void ExpectUpdated() {
        EXPECT_EQ(ReadFile(exe_), kNewBuild);
        EXPECT_FALSE(fs::exists(exe_.string() + ".new"));
        EXPECT_FALSE(fs::exists(exe_.string() + ".old"));
        const auto ran = support::RunBinary(sandbox_, {.program = exe_.string()});
        EXPECT_EQ(ran.out, "vopsel 0.3.0 here\n");
    }

    // Searches the request logs of both servers, so a path counts whichever server received it.
    bool Requested(const std::string& path) {
        for (const auto& request : github_.Requests())
            if (request.path == path) return true;
        for (const auto& request : mirror_.Requests())
            if (request.path == path) return true;
        return false;
    }

    // Members are built in declaration order, and exe_ reads sandbox_.Root(), so sandbox_ has to
    // stay declared above exe_.
    support::Sandbox sandbox_;
    FakeHttpServer github_;
    FakeHttpServer mirror_;
    fs::path exe_ = sandbox_.Root() / "opt" / "vopsel";
    std::string original_;
};

// --check reports and stops; adding --dry-run changes nothing in the output, and /objects/1 is
// never fetched.
TEST_F(UpdateE2E, CheckOnly) {
    GithubRelease("v0.2.0");
    auto same = Update({"--check"});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out,
              "Current version: 0.2.0\nChecking for updates...\nLatest version: 0.2.0\n"
              "Already on latest version (0.2.0)\n");

    // Replaces the earlier reply at kReleasePath, so the same fixture now offers a newer release.
    GithubRelease("v0.3.0");
    auto newer = Update({"--check", "--dry-run"});
    EXPECT_EQ(newer.exit_code, 0) << newer.err;
    EXPECT_EQ(newer.out,
              "Current version: 0.2.0\nChecking for updates...\nLatest version: 0.3.0\n"
              "New version available: 0.2.0 → 0.3.0\n");
    EXPECT_EQ(newer.err, "");
    ExpectUnchanged();
    EXPECT_FALSE(Requested("/objects/1"));
}

// A dry run without a checksums asset still previews the update, with an empty Checksum URL, and
// downloads nothing.
TEST_F(UpdateE2E, DryRunWithoutChecksumFile) {
    GithubRelease("v0.3.0", false);
    auto run = Update({"--dry-run"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\nLatest version: 0.3.0\n"
              "New version available: 0.2.0 → 0.3.0\n"
              "\n[Dry Run] Update preview:\n"
              "  Version: 0.2.0 → 0.3.0\n"
              "  Download URL: " +
                  github_.Url("/download/vopsel-linux-amd64") +
                  "\n"
                  "  Checksum URL: \n"
                  "  Skip verify: false\n"
                  "\n[Dry Run] No changes made.\n");
    ExpectUnchanged();
    EXPECT_FALSE(Requested("/objects/1"));
}

// About 20 KB of kNewBuild, printed with one decimal, shows as "0.0 MB".
const std::string kInstalled =
    "Downloading...\nDownload complete (0.0 MB)\nVerifying file integrity...\n"
    "Verification passed\nUpdating...\nUpdate successful\n";

// Mixed-case "GitHub" is accepted. The mirror's v9.9.9 would win if it were consulted, so its
// release.json must never be requested; the asset answers 302, and the tool has to follow it to
// /objects/1.
TEST_F(UpdateE2E, InstallsFromGitHubThroughTheRedirect) {
    GithubRelease("v0.3.0");
    MirrorRelease("v9.9.9");
    auto run = Update({"--source", "GitHub"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\nLatest version: 0.3.0\n"
              "New version available: 0.2.0 → 0.3.0\n" +
                  kInstalled);
    EXPECT_EQ(run.err, "");
    ExpectUpdated();
    EXPECT_TRUE(Requested("/objects/1"));
    EXPECT_FALSE(Requested("/releases/release.json"));
}

// A 503 from the GitHub API makes the tool move on to the mirror, whose version is printed with
// its leading "v".
TEST_F(UpdateE2E, FallsBackToTheMirror) {
    github_.Set(kReleasePath, {.status = 503});
    MirrorRelease("v0.3.0");
    auto run = Update({});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\n"
              "GitHub unavailable: GitHub API returned error: Service Unavailable\n"
              "Trying Dode mirror...\nLatest version: v0.3.0\n"
              "New version available: 0.2.0 → v0.3.0\n" +
                  kInstalled);
    ExpectUpdated();
}

// The mirror lists no file for linux/amd64, so the tool falls back to GitHub. --skip-verify
// replaces the verification lines with a warning, and checksums.txt is never fetched.
TEST_F(UpdateE2E, FallsBackToGitHub) {
    mirror_.Set("/releases/release.json", {.body = R"({"version":"0.3.0","files":[]})"});
    GithubRelease("v0.3.0");
    auto run = Update({"--source", "dode", "--skip-verify"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\n"
              "Dode unavailable: no download resource found for platform (linux/amd64)\n"
              "Trying GitHub...\nLatest version: 0.3.0\n"
              "New version available: 0.2.0 → 0.3.0\n"
              "Downloading...\nDownload complete (0.0 MB)\nWarning: Verification skipped\n"
              "Updating...\nUpdate successful\n");
    ExpectUpdated();
    EXPECT_FALSE(Requested("/download/checksums.txt"));
}

// The tags path has no reply set and answers Not Found. The mirror refuses a specific version
// before sending any request, so its log stays empty.
TEST_F(UpdateE2E, AllSourcesFail) {
    auto run = Update({"--version", "v0.1.0"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\n"
              "GitHub unavailable: GitHub API returned error: Not Found\n"
              "Trying Dode mirror...\n");
    EXPECT_EQ(run.err,
              "failed to check for updates from all sources:\n"
              "  GitHub: last error above\n"
              "  Dode: dode only supports updating to the latest version (use --source github "
              "for a specific version)\n");
    // A run given --version asks for releases/tags/<tag>, not releases/latest.
    EXPECT_EQ(github_.Requests().at(0).path, "/repos/qarv/vopsel-releases/releases/tags/v0.1.0");
    EXPECT_TRUE(mirror_.Requests().empty());
    ExpectUnchanged();
}

TEST_F(UpdateE2E, MismatchKeepsTheInstalledBinary) {
    GithubRelease("v0.3.0");
    // 64 zeros never match kNewBuild's hash, so verification fails after the download and before
    // the executable is touched.
    const std::string wrong(64, '0');
    github_.Set("/download/checksums.txt", {.body = wrong + "  vopsel-linux-amd64\n"});
    auto run = Update({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out,
              "Current version: 0.2.0\nChecking for updates...\nLatest version: 0.3.0\n"
              "New version available: 0.2.0 → 0.3.0\nDownloading...\n"
              "Download complete (0.0 MB)\nVerifying file integrity...\n");
    EXPECT_EQ(run.err, "verification failed: hash mismatch: expected " + wrong + ", got " +
                           Sha256Hex(kNewBuild) + "\n");
    ExpectUnchanged();
}

// The release exists, but the redirect target answers 404, so the download fails and nothing is
// installed.
TEST_F(UpdateE2E, MissingAsset) {
    GithubRelease("v0.3.0");
    github_.Set("/objects/1", {.status = 404});
    auto run = Update({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "download failed: download failed: HTTP 404 Not Found\n");
    ExpectUnchanged();
}

// Both refusals come right after the current version is printed and before any request, so both
// server logs stay empty.
TEST_F(UpdateE2E, RefusedFlags) {
    auto source = Update({"--source", "gitlab"});
    EXPECT_EQ(source.exit_code, 1);
    EXPECT_EQ(source.out, "Current version: 0.2.0\n");
    EXPECT_EQ(source.err, "invalid download source: gitlab (options: github, dode)\n");

    auto version = Update({"--source", "dode", "--version", "v0.1.0"});
    EXPECT_EQ(version.exit_code, 1);
    EXPECT_EQ(version.out, "Current version: 0.2.0\n");
    EXPECT_EQ(version.err, "--version is only supported with --source github\n");
    EXPECT_TRUE(github_.Requests().empty());
    EXPECT_TRUE(mirror_.Requests().empty());
}

// The executable replaced while it runs (by a package manager, or an earlier update): the
// kernel names the running file "<path> (deleted)", and the update still goes to the path.
TEST_F(UpdateE2E, ExecutableReplacedWhileRunning) {
    // The script opens the executable on descriptor 3, replaces the path with a copy (a new
    // inode), then execs through /proc/self/fd/3, so the running file is the old, unlinked inode.
    GithubRelease("v0.3.0");
    const std::string script =
        R"(exe=$1; shift; exec 3<"$exe"; cp "$exe" "$exe.copy"; mv "$exe.copy" "$exe"; )"
        R"(exec /proc/self/fd/3 "$@")";
    auto run = support::RunBinary(
        sandbox_, {.args = {"-c", script, "sh", exe_.string(), "update"}, .program = "/bin/sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(kInstalled)) << run.out;
    ExpectUpdated();
    // A single entry left means the update wrote to the path and removed its .new and .old files.
    EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), {}), 1);
}

// A copy whose own name ends in " (deleted)", beside an unrelated file under the name
// without it: the copy that runs is the one replaced.
TEST_F(UpdateE2E, ACopyNamedAsIfDeletedReplacesItselfOnly) {
    // The installed copy is renamed to a name ending in " (deleted)", and an unrelated script
    // takes the plain path; only the running copy may change.
    GithubRelease("v0.3.0");
    const fs::path running = exe_.string() + " (deleted)";
    fs::rename(exe_, running);
    sandbox_.WriteFile(exe_, "the user's own vopsel\n", 0755);
    auto run = support::RunBinary(sandbox_, {.args = {"update"}, .program = running.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(kInstalled)) << run.out;
    EXPECT_EQ(ReadFile(exe_), "the user's own vopsel\n");
    EXPECT_EQ(ReadFile(running), kNewBuild);
    // Two entries: the untouched file at the plain name and the updated running copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), {}), 2);
}

// Serves the asset to downloads that run at the same time, each in two parts: the head and
// the first kFirstPart bytes at once, the rest only when the test lets that download finish.
// Downloads are numbered as they arrive; those never let go are cut when the server goes.
class GatedAsset {
  public:
    // Smaller than kNewBuild (about 20 KB), so each download stops partway until it is released.
    static constexpr std::size_t kFirstPart = 5000;

    // The acceptor thread starts in the body, after every member is initialized, including the
    // listener it accepts on.
    explicit GatedAsset(std::string body) : body_(std::move(body)) {
        listener_ = net::testing::Listen127(port_);
        acceptor_ = std::thread([this] { AcceptAll(); });
    }
    // The order matters. stopping_ is set under the lock and the gated downloads are woken, so
    // they close without sending the rest. The listener is shut down and one connection is made so
    // that a blocked accept returns. The acceptor is joined before downloads_ is walked, because
    // it may still be adding threads to it.
    ~GatedAsset() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(net::testing::Connect127(port_));
        acceptor_.join();
        for (auto& download : downloads_) download.join();
        ::close(listener_);
    }
    std::string Url() const { return fmt::format("http://127.0.0.1:{}/asset", port_); }

    // Waits until `count` downloads hold their first part.
    bool WaitForDownloads(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Gives up after 10 seconds and returns false, so a run that never reaches the asset fails
        // an assertion instead of hanging.
        return changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
    }
    // Releases the download with that arrival number; it is harmless for a number that never
    // arrives.
    void Finish(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            finished_.insert(index);
        }
        changed_.notify_all();
    }

  private:
    void AcceptAll() {
        while (true) {
            const int client = ::accept(listener_, nullptr, nullptr);
            // accept fails once the destructor shuts the listener down, which ends the loop.
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            // Checked under mutex_, so the connection the destructor makes only to wake accept is
            // closed and no thread is added after stopping begins.
            if (stopping_) {
                ::close(client);
                return;
            }
            downloads_.emplace_back([this, client] { Serve(client); });
        }
    }

    // Sends headers with the full Content-Length and then the first part, so the client is
    // mid-download while it waits here.
    void Serve(int client) {
        net::testing::ReadRequest(client);
        net::testing::SendAll(
            client, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body_.size()));
        net::testing::SendAll(client, std::string_view(body_).substr(0, kFirstPart));
        std::unique_lock lock(mutex_);
        // The number is taken only after the first part has gone out, so WaitForDownloads(n) means
        // n clients already hold their first part. Numbers follow the order in which clients reach
        // this point.
        const std::size_t index = started_++;
        changed_.notify_all();
        // Woken either by Finish(index) or by the destructor; when stopping, the connection closes
        // short of Content-Length and the download is cut.
        changed_.wait(lock, [&] { return stopping_ || finished_.contains(index); });
        const bool finish = finished_.contains(index);
        lock.unlock();
        // The rest is sent outside the lock, so other downloads and Finish calls are not held up.
        if (finish) net::testing::SendAll(client, std::string_view(body_).substr(kFirstPart));
        ::close(client);
    }

    std::string body_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t started_ = 0;
    std::set<std::size_t> finished_;
    std::vector<std::thread> downloads_;
    std::thread acceptor_;
};

// Two updates at once, the mirror's asset held half-way: the later one is refused before it
// touches anything, so whichever of the two is cut short, the installed executable is the
// original or the verified build.
class ConcurrentUpdateE2E : public UpdateE2E {
  protected:
    // Both runs use --source dode; their asset redirects to the gated server, so each download
    // stalls after kFirstPart bytes.
    void SetUp() override {
        UpdateE2E::SetUp();
        MirrorRelease("v0.3.0");
        mirror_.Set("/files/vopsel-linux-amd64",
                    {.status = 302, .headers = {{"Location", asset_.Url()}}});
    }

    support::RunOptions Options() const {
        return {.args = {"update", "--source", "dode"}, .program = exe_.string()};
    }

    // Starts the first run and, once it is downloading, the second.
    void StartBoth() {
        first_.emplace(sandbox_, Options());
        // The second run starts only once the first holds its first part, so it is surely the
        // later one; on a timeout, the first run's stderr explains why.
        ASSERT_TRUE(asset_.WaitForDownloads(1)) << first_->Wait().err;
        second_.emplace(sandbox_, Options());
        // Only a second run that was let through gets as far as its own download.
        if (second_->WaitForOutput("Downloading...", 10s)) {
            ASSERT_TRUE(asset_.WaitForDownloads(2));
        }
    }

    // A refused run gets through the version check, then stops before "Downloading..."; the
    // message names the canonical path of the executable.
    void ExpectRefused(const support::RunResult& refused) {
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out,
                  "Current version: 0.2.0\nChecking for updates...\nLatest version: v0.3.0\n"
                  "New version available: 0.2.0 → v0.3.0\n");
        EXPECT_EQ(refused.err,
                  "another update of " + fs::canonical(exe_).string() + " is in progress\n");
    }

    // Built before SetUp runs, so its Url is ready when SetUp sets the redirect.
    GatedAsset asset_{kNewBuild};
    std::optional<support::Process> first_;
    std::optional<support::Process> second_;
};

TEST_F(ConcurrentUpdateE2E, LaterRunCutShort) {
    StartBoth();
    // SIGKILL gives the second run no chance to clean up; its output still has to show the refusal
    // it printed before the kill.
    second_->Signal(SIGKILL);
    const auto second = second_->Wait();
    // Download 0 belongs to the first run, which reached the gate before the second started.
    asset_.Finish(0);
    const auto first = first_->Wait();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    ExpectRefused(second);
    ExpectUpdated();
}

TEST_F(ConcurrentUpdateE2E, EarlierRunCutShort) {
    StartBoth();
    first_->Signal(SIGKILL);
    // Killed mid-download, before any swap could have started.
    first_->Wait();
    // Releases a second download only if one had started; otherwise it changes nothing.
    asset_.Finish(1);
    const auto second = second_->Wait();
    ExpectRefused(second);
    // A run killed partway through leaves either the original or the complete verified build,
    // never a partial file.
    EXPECT_TRUE(Identity(exe_) == original_ || ReadFile(exe_) == kNewBuild);

    // The next run clears what the killed one left and installs the build.
    mirror_.Set("/files/vopsel-linux-amd64", {.body = kNewBuild});
    // ExpectUpdated also checks that no .new or .old is left, so this run has to clear whatever
    // the killed run left behind.
    const auto next = Update({"--source", "dode"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    ExpectUpdated();
}

}  // namespace
