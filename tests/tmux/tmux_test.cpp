/*
 * Covers tmux mouse-mode setup at three levels: pure version and config helpers, ConfigureMouse
 * against a scripted command runner in a sandboxed home, and ConfigureMouse against a real tmux
 * server that belongs to the sandbox. ConfigureMouse first asks tmux for its version and then
 * reads ~/.tmux.conf. If the version's mouse lines are not all present, it appends a commented
 * block. It then tries source-file and reports each step as one line through the output callback.
 */
#include "tmux/tmux.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_runner.hpp"
#include "support/privileges.hpp"
#include "support/sandbox.hpp"

namespace tmux {
namespace {

namespace fs = std::filesystem;

// Numeric parts compare as numbers after a prefix ending in a dash and any trailing letters are
// dropped, and missing parts count as zero. For example, "2.10" against "2.1" compares 10 with 1
// and gives 1, "3.3a" equals "3.3", and text with no number, such as "master" or "", sorts below
// "2.1".
TEST(CompareTmuxVersions, OrdersVersionsPartByPart) {
    struct Case {
        std::string_view a, b;
        int want;
    };
    const Case cases[] = {
        {"2.1", "2.1", 0},
        {"2.1.0", "2.1", 0},
        {"2.10", "2.1", 1},
        {"2", "2.1", -1},
        {"2.0", "2.1", -1},
        {"1.9", "2.1", -1},
        {"3.3a", "2.1", 1},
        {"3.3a", "3.3", 0},
        {"1.9a", "2.1", -1},
        {"next-3.4", "2.1", 1},
        {"next-3.4", "3.4", 0},
        {"openbsd-7.4", "7.4", 0},
        {"master", "2.1", -1},
        {"", "2.1", -1},
        {"", "", 0},
        {"99999999999999.1", "2.1", 1},
    };
    for (const Case& c : cases) {
        // Every case is also checked with its arguments swapped, so the ordering must be
        // antisymmetric, and for equal cases -0 is simply 0.
        EXPECT_EQ(CompareTmuxVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareTmuxVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

// The check is a plain substring search, so a commented-out line or "onward" still counts as
// configured, and only text without the wanted lines makes it false.
TEST(MouseConfigTest, SubstringTestsPerVersion) {
    EXPECT_TRUE(HasCompleteMouseConfig("# set -g mouse on\n", "3.3a"));
    EXPECT_TRUE(HasCompleteMouseConfig("set -g mouse onward", "3.3a"));
    EXPECT_FALSE(HasCompleteMouseConfig("set -g mouse off\n", "3.3a"));
    EXPECT_FALSE(HasCompleteMouseConfig("", "next-3.4"));

    const std::string old =
        "set -g mode-mouse on\nset -g mouse-resize-pane on\nset -g mouse-select-pane on\n"
        "set -g mouse-select-window on\n";
    EXPECT_TRUE(HasCompleteMouseConfig(old, "1.9"));
    // Before 2.1, all four older options are required, and the single modern "mouse on" line does
    // not satisfy that check.
    EXPECT_FALSE(HasCompleteMouseConfig("set -g mouse on\nset -g mode-mouse on\n", "1.9"));
    // MouseLines carries no final newline; the block written to the file adds one.
    EXPECT_EQ(MouseLines("1.9") + "\n", old);
    EXPECT_EQ(MouseLines("2.1"), "set -g mouse on");
}

class ConfigureMouseTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::FakeRunner runner_;
    // This member is declared after sandbox_, so Home() already exists when the path is built.
    std::string path_ = (sandbox_.Home() / ".tmux.conf").string();

    // Scripts both commands ConfigureMouse runs. "tmux -V" answers with the version. "source-file"
    // on the config fails with "no server running" unless reloads is set, which sends
    // ConfigureMouse to its manual-reload message.
    void TmuxVersion(const std::string& version, bool reloads = false) {
        runner_.On("tmux", {"-V"}, {.out = "tmux " + version + "\n"});
        runner_.On("tmux", {"source-file", path_},
                   {.err = "no server running", .exit_code = reloads ? 0 : 1});
    }

    std::string Configure() {
        std::string out;
        ConfigureMouse(util::Context(), runner_, sandbox_.Home().string(),
                       [&](std::string_view text) { out += text; });
        return out;
    }

    // Configure as a user without root's overrides of file permissions.
    std::string ConfigureAsUser() {
        std::string out;
        // If the permission overrides cannot be dropped, the test is marked failed rather than
        // passing with root's bypass of file permissions.
        if (!support::RunAsOrdinaryUser([&] { out = Configure(); })) {
            ADD_FAILURE() << "cannot drop the permission overrides";
        }
        return out;
    }

    std::string Content() { return sandbox_.ReadFile(".tmux.conf"); }
};

// The second run finds the lines the first one wrote and leaves the file unchanged; only its
// reload line differs, because the second setup lets source-file succeed.
TEST_F(ConfigureMouseTest, CreatesTheFileThenFindsItConfigured) {
    TmuxVersion("3.3a");
    EXPECT_EQ(Configure(), "  ✓ Configured tmux mouse mode (tmux 3.3a): " + path_ +
                               "\n  ℹ Reload tmux config manually: tmux source-file " + path_ +
                               "\n");
    // The block always starts with "\n", which leaves a blank first line in a new file; the new
    // file is created with mode 0644.
    EXPECT_EQ(Content(), "\n# enable mouse mode for Vopsel\nset -g mouse on\n");
    EXPECT_EQ(support::ModeOf(path_), 0644u);

    TmuxVersion("3.3a", /*reloads=*/true);
    EXPECT_EQ(Configure(), "  ✓ tmux mouse mode already configured in " + path_ +
                               "\n  ✓ Reloaded tmux config, mouse mode active\n");
    EXPECT_EQ(Content(), "\n# enable mouse mode for Vopsel\nset -g mouse on\n");
}

TEST_F(ConfigureMouseTest, AppendsAfterExistingContentAndKeepsTheMode) {
    // The file has no final newline, so the block's leading "\n" ends the last line instead of
    // leaving a blank one, and the existing mode 0600 is kept.
    sandbox_.WriteFile(".tmux.conf", "set -g mouse off", 0600);
    TmuxVersion("next-3.4", true);
    EXPECT_EQ(Configure(), "  ✓ Configured tmux mouse mode (tmux next-3.4): " + path_ +
                               "\n  ✓ Reloaded tmux config, mouse mode active\n");
    EXPECT_EQ(Content(), "set -g mouse off\n# enable mouse mode for Vopsel\nset -g mouse on\n");
    EXPECT_EQ(support::ModeOf(path_), 0600u);
}

TEST_F(ConfigureMouseTest, OldTmuxGetsTheFourOptions) {
    // Only one of the four old options is present, so the check fails and the whole four-line
    // block is appended, which repeats mode-mouse.
    sandbox_.WriteFile(".tmux.conf", "set -g mode-mouse on\n");
    TmuxVersion("1.9", true);
    Configure();
    EXPECT_EQ(Content(),
              "set -g mode-mouse on\n\n# enable mouse mode for Vopsel\nset -g mode-mouse on\n"
              "set -g mouse-resize-pane on\nset -g mouse-select-pane on\n"
              "set -g mouse-select-window on\n");
}

// The lines are appended through the link to its target, and the link itself is not replaced by a
// regular file.
TEST_F(ConfigureMouseTest, ALinkedFileStaysALink) {
    const fs::path target =
        sandbox_.WriteFile(sandbox_.Root() / "dotfiles" / "tmux.conf", "set -g prefix C-a\n");
    fs::create_symlink(target, path_);
    TmuxVersion("3.3a", true);
    Configure();
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(sandbox_.ReadFile(target),
              "set -g prefix C-a\n\n# enable mouse mode for Vopsel\nset -g mouse on\n");
}

TEST_F(ConfigureMouseTest, FailuresPrintOneLineAndWriteNothing) {
    // tmux is not installed.
    EXPECT_EQ(Configure(),
              "  ⚠ Failed to get tmux version: exec: \"tmux\": executable file not found in "
              "$PATH\n");
    EXPECT_FALSE(fs::exists(path_));

    // ~/.tmux.conf is a directory.
    fs::create_directory(path_);
    TmuxVersion("3.3a", true);
    EXPECT_EQ(Configure(), "  ⚠ Failed to read tmux config: read " + path_ + ": is a directory\n");
    // The last command run is still "tmux -V": the version is fetched before the read fails, and
    // source-file is never tried.
    EXPECT_EQ(runner_.Calls().back(), "tmux -V");

    // No home directory.
    std::string out;
    // This overload takes an error in place of the home path and reports it as a failure to read
    // the config.
    ConfigureMouse(util::Context(), runner_,
                   util::Error("failed to get user home directory: $HOME is not set"),
                   [&](std::string_view text) { out += text; });
    EXPECT_EQ(out,
              "  ⚠ Failed to read tmux config: failed to get user home directory: $HOME is not "
              "set\n");
}

// The block is appended to the file itself: its protection, its links and the folder's
// rights stay the user's.
TEST_F(ConfigureMouseTest, AppendsInPlaceAndHonoursTheFilesProtection) {
    TmuxVersion("3.3a", true);
    const std::string block = "\n# enable mouse mode for Vopsel\nset -g mouse on\n";
    const std::string configured = "  ✓ Configured tmux mouse mode (tmux 3.3a): " + path_ +
                                   "\n  ✓ Reloaded tmux config, mouse mode active\n";

    // A second hard link sees the new lines: the file was not replaced.
    sandbox_.WriteFile(".tmux.conf", "set -g prefix C-a\n");
    const fs::path other = sandbox_.Root() / "tmux.conf.link";
    fs::create_hard_link(path_, other);
    EXPECT_EQ(ConfigureAsUser(), configured);
    EXPECT_EQ(sandbox_.ReadFile(other), "set -g prefix C-a\n" + block);
    // The link count stays at 2, which shows the block was appended to the same inode rather than
    // written to a new file and renamed over it.
    EXPECT_EQ(fs::hard_link_count(path_), 2u);

    // A read-only file is left as it is.
    fs::remove(other);
    // With mode 0444, opening for append is refused, and both the content and the mode stay as
    // they were.
    sandbox_.WriteFile(".tmux.conf", "set -g prefix C-a\n", 0444);
    EXPECT_EQ(ConfigureAsUser(),
              "  ⚠ Failed to open tmux config: open " + path_ + ": permission denied\n");
    EXPECT_EQ(Content(), "set -g prefix C-a\n");
    EXPECT_EQ(support::ModeOf(path_), 0444u);

    // A folder the user may not write to: an existing writable file still takes the lines,
    // a missing one cannot be created.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    // Appending to an existing file needs no write right on its folder, so the same success
    // message is expected here.
    fs::permissions(sandbox_.Home(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ConfigureAsUser(), configured);
    EXPECT_EQ(Content(), "set -g prefix C-a\n" + block);
    fs::permissions(sandbox_.Home(), fs::perms::owner_all);
    fs::remove(path_);
    fs::permissions(sandbox_.Home(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string refused = ConfigureAsUser();
    // The folder's rights are restored right after the call and before any check, so a failed
    // expectation cannot leave the sandbox folder locked.
    fs::permissions(sandbox_.Home(), fs::perms::owner_all);
    EXPECT_EQ(refused, "  ⚠ Failed to open tmux config: open " + path_ + ": permission denied\n");
    EXPECT_FALSE(fs::exists(path_));
}

// The real tmux, on a server of the sandbox's own (TMUX_TMPDIR), never the user's.
class RealTmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // TearDown runs even after a skip in SetUp, which is why it checks for tmux again.
        if (!platform::CommandExists("tmux")) GTEST_SKIP() << "tmux is not installed";
    }
    void TearDown() override {
        if (platform::CommandExists("tmux")) {
            (void)platform::RunCommandWithOutput("tmux", {"kill-server"});
        }
    }

    support::Sandbox sandbox_;
    // env_ is declared after sandbox_, so it applies that sandbox's environment. This points both
    // the tmux server and the home-based config path into the sandbox.
    support::ScopedEnv env_ = sandbox_.Apply();
};

TEST_F(RealTmuxTest, ARunningServerTurnsMouseModeOn) {
    // "-f /dev/null" starts the server without reading any config, so mouse mode begins off.
    auto started = platform::RunCommand("tmux", {"-f", "/dev/null", "new-session", "-d"});
    ASSERT_TRUE(started) << started.error().Message();
    auto before = platform::RunCommand("tmux", {"show-options", "-g", "mouse"});
    ASSERT_TRUE(before) << before.error().Message();
    EXPECT_EQ(*before, "mouse off");

    std::string out;
    // This overload takes no runner and no home; as the expected path shows, it uses the system
    // runner and the environment's home.
    ConfigureMouse(util::Context(), [&](std::string_view text) { out += text; });
    // The installed tmux's version is not fixed, so it is queried to build the expected message.
    auto version = GetVersion(util::Context(), platform::SystemRunner());
    ASSERT_TRUE(version);
    const std::string path = (sandbox_.Home() / ".tmux.conf").string();
    EXPECT_EQ(out, "  ✓ Configured tmux mouse mode (tmux " + *version + "): " + path +
                       "\n  ✓ Reloaded tmux config, mouse mode active\n");
    EXPECT_EQ(*platform::RunCommand("tmux", {"show-options", "-g", "mouse"}), "mouse on");
}

TEST_F(RealTmuxTest, WithoutAServerTheReloadIsLeftToTheUser) {
    std::string out;
    ConfigureMouse(util::Context(), [&](std::string_view text) { out += text; });
    const std::string path = (sandbox_.Home() / ".tmux.conf").string();
    EXPECT_TRUE(out.ends_with("\n  ℹ Reload tmux config manually: tmux source-file " + path + "\n"))
        << out;
    EXPECT_EQ(sandbox_.ReadFile(".tmux.conf"),
              "\n# enable mouse mode for Vopsel\nset -g mouse on\n");
    // The written file is one that tmux accepts.
    auto started = platform::RunCommand("tmux", {"-f", path, "new-session", "-d"});
    ASSERT_TRUE(started) << started.error().Message();
    EXPECT_EQ(*platform::RunCommand("tmux", {"show-options", "-g", "mouse"}), "mouse on");
}

}  // namespace
}  // namespace tmux
