/*
 * Tests how mosh presence and versions are found. ParseVersion takes a version from the first line
 * of a program's output. Probes looks up the package manager and the mosh binaries through a
 * runner and keeps each answer. Installer::CheckInstallation reads presence from those probes and
 * runs `--version` only for programs found present. A FakeRunner records each command it runs and
 * answers with the replies a test scripts on it, so each test checks both the returned InstallInfo
 * and the commands run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "mosh/mosh.hpp"
#include "support/fake_runner.hpp"

namespace mosh {
namespace {

using support::FakeRunner;

TEST(ParseVersion, TakesTheVersionFromTheFirstLine) {
    const struct {
        std::string_view output;
        std::string_view want;
    } cases[] = {
        {"mosh 1.4.0 [build mosh-1.4.0]\nCopyright 2012 Keith Winstein\n", "1.4.0"},
        {"mosh-server (mosh 1.3.2) [build mosh 1.3.2]", "1.3.2"},
        {"mosh\t\t1.3.2", "1.3.2"},
        // The word mosh without a version behind it does not stop the search for one that has.
        {"moshi mosh 2.0.1 (built with mosh 9.9.9)", "2.0.1"},
        {"moshx 7.7.7", "7.7.7"},
        {"release 1.2.3-rc1", "1.2.3"},
        {"10.20.30.40", "10.20.30"},
        {"v 1.2 then 3.4.5", "3.4.5"},
        {"  no version here  \nmosh 1.4.0", "no version here"},
        {"\nmosh 1.4.0", ""},
        {"", ""},
        {"mosh 1.4", "mosh 1.4"},
        {"  1.4.0.\n", "1.4.0"},
    };
    for (const auto& c : cases) {
        // Streaming the output names the failing case in the test log.
        EXPECT_EQ(ParseVersion(c.output), c.want) << c.output;
    }
}

// Counts the searches of the path.
class CountingRunner : public FakeRunner {
  public:
    // Counts each path search before passing it on unchanged, so the test can see how often the
    // probes really looked.
    bool Exists(std::string_view name) override {
        ++searches;
        return FakeRunner::Exists(name);
    }
    std::atomic<int> searches = 0;
};

TEST(Probes, AnswersOnceAndKeepsTheAnswerForTheirLifetime) {
    CountingRunner runner;
    runner.Program("zypper");
    Probes probes(runner);

    // Eight rounds of the same three questions must still cost one search per program, which the
    // count of 7 below confirms.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(probes.PackageManager(), "zypper");
        EXPECT_FALSE(probes.MoshPresent());
        EXPECT_FALSE(probes.MoshServerPresent());
    }
    // dnf apt yum pacman zypper, mosh, mosh-server.
    EXPECT_EQ(runner.searches, 7);

    // Programs registered after the first answers change nothing: the probes return their kept
    // answers and search no more.
    runner.Program("dnf").Program("mosh").Program("mosh-server");
    EXPECT_EQ(probes.PackageManager(), "zypper");
    EXPECT_FALSE(probes.MoshPresent());
    EXPECT_FALSE(probes.MoshServerPresent());
    EXPECT_EQ(runner.searches, 7);

    // A new Probes over the same runner searches again, so the answers live in each Probes object.
    // dnf is found before zypper because it comes earlier in the search order.
    Probes fresh(runner);
    EXPECT_EQ(fresh.PackageManager(), "dnf");
    EXPECT_TRUE(fresh.MoshPresent());
    EXPECT_TRUE(fresh.MoshServerPresent());
}

// Members are built in declaration order, so runner_ exists before probes_ takes it and probes_
// exists before installer_ takes both.
class CheckInstallation : public ::testing::Test {
  protected:
    FakeRunner runner_;
    Probes probes_{runner_};
    Installer installer_{runner_, probes_};
    // A context that these tests never cancel.
    const util::Context background_;
};

// The order of Calls shows the client is probed before the server.
TEST_F(CheckInstallation, ProbesClientThenServer) {
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0 [build mosh-1.4.0]\nCopyright\n"})
        .On("mosh-server", {"--version"}, {.out = "mosh-server (mosh 1.3.2)\n"});
    EXPECT_EQ(installer_.CheckInstallation(background_),
              (InstallInfo{true, true, "1.4.0", "1.3.2"}));
    EXPECT_EQ(runner_.Calls(),
              (std::vector<std::string>{"mosh --version", "mosh-server --version"}));
}

// A nonzero exit code or a run error drops the version even when the output holds one, while
// presence still comes from the probes.
TEST_F(CheckInstallation, FailedProbeLeavesTheVersionEmpty) {
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0", .exit_code = 1})
        .On("mosh-server", {"--version"}, {.error = "signal: killed"});
    EXPECT_EQ(installer_.CheckInstallation(background_), (InstallInfo{true, true, "", ""}));
}

// Only mosh-server is known here, so the client stays absent and its version empty, and the
// server's version is parsed from stderr.
TEST_F(CheckInstallation, VersionOnStderrCounts) {
    runner_.On("mosh-server", {"--version"}, {.err = "mosh-server 1.3.0\n"});
    EXPECT_EQ(installer_.CheckInstallation(background_), (InstallInfo{false, true, "", "1.3.0"}));
}

// With no programs registered, the default InstallInfo comes back and no command is run.
TEST_F(CheckInstallation, NothingRunsForAbsentPrograms) {
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    EXPECT_TRUE(runner_.Calls().empty());
}

// The handler records the context each run receives, so the test can see that both probes get the
// caller's cancelled context rather than a fresh one.
TEST_F(CheckInstallation, ProbesRunUnderTheCallersContext) {
    util::Context ctx;
    std::vector<const util::Context*> seen;
    auto handler = [&](const std::vector<std::string>&, const platform::RunOptions& options) {
        seen.push_back(options.context);
        // What the runner reports for a child killed on cancellation.
        return FakeRunner::Reply{.out = "mosh 1.4.0", .error = "signal: killed"};
    };
    runner_.OnAny("mosh", handler).OnAny("mosh-server", handler);
    ctx.Cancel();
    EXPECT_EQ(installer_.CheckInstallation(ctx), (InstallInfo{true, true, "", ""}));
    EXPECT_EQ(seen, (std::vector<const util::Context*>{&ctx, &ctx}));
}

// The first check fixes absence in probes_, so programs added afterwards are not seen and nothing
// is run.
TEST_F(CheckInstallation, LaterChecksKeepTheFirstPresence) {
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    runner_.On("mosh", {"--version"}, {.out = "mosh 1.4.0"}).Program("mosh-server");
    EXPECT_EQ(installer_.CheckInstallation(background_), InstallInfo{});
    EXPECT_TRUE(runner_.Calls().empty());
}

}  // namespace
}  // namespace mosh
