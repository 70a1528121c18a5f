// `vopsel notify` run by a user: the status page names the built binary and the hooks found
// in the sandbox's home.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/account.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(NotifyStatus, ShowsTheHooksOfThisHome) {
    support::Sandbox sandbox;
    const std::string binary = std::filesystem::canonical(VOPSEL_BINARY).string();
    sandbox.WriteFile(".claude/settings.json",
                      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": ")" +
                          binary + R"( notify hook --tool=claude --event=stop"}]}]}})");
    std::filesystem::create_directories(sandbox.Home() / ".codex");

    // A word that is no subcommand is ignored.
    auto result = support::RunBinary(sandbox, {.args = {"notify", "extra"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n\nHook Status:\n  ✓ claude\n  ✗ codex\n\nUsage:\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("  Hook command: " + binary +
                                     " notify hook --tool=<name> --event=<event>\n"))
        << result.out;
}

// A Codex file nested 150,000 levels deep crashed the parser; now it reads as a file that
// does not parse: the hook counts as not installed and the file is not touched.
TEST(NotifyStatus, DeeplyNestedCodexFileReadsAsNotInstalled) {
    support::Sandbox sandbox;
    std::string deep = "k";
    for (int i = 1; i < 150000; ++i) deep += ".k";
    const std::string original = "notify = [\"vopsel\"]\n[" + deep + "]\n";
    sandbox.WriteFile(".codex/config.toml", original);

    auto result = support::RunBinary(sandbox, {.args = {"notify"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n\nHook Status:\n  ✗ codex\n\nUsage:\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(sandbox.ReadFile(".codex/config.toml"), original);
}

// HOME unset: the home comes from the user database, never from the working directory. Run
// as "nobody", whose database home does not exist, so that no real home is touched; the
// working directory is a project holding settings the tool would report and could rewrite.
TEST(NotifyStatus, WithoutHomeTheWorkingDirectoryIsNeverUsed) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0 ||
        std::filesystem::exists(nobody->pw_dir)) {
        GTEST_SKIP() << "needs root, setpriv and a user 'nobody' without a home";
    }
    support::Sandbox sandbox;
    const std::string binary = std::filesystem::canonical(VOPSEL_BINARY).string();
    const std::filesystem::path project = sandbox.Root() / "project";
    const std::string settings =
        R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": ")" + binary +
        R"( notify hook --tool=claude --event=stop"}]}]}})";
    sandbox.WriteFile(project / ".claude/settings.json", settings);
    std::filesystem::create_directories(project / ".codex");
    for (const auto& dir : {sandbox.Root(), project, project / ".claude", project / ".codex"}) {
        ::chmod(dir.c_str(), 0777);  // nobody may read and write here: nothing stops the tool
    }
    struct stat before {};
    ASSERT_EQ(::stat((project / ".claude/settings.json").c_str(), &before), 0);

    const std::string id = std::to_string(nobody->pw_uid);
    const std::string group = std::to_string(nobody->pw_gid);
    auto result = support::RunBinary(
        sandbox, {.args = {"--reuid=" + id, "--regid=" + group, "--clear-groups", binary, "notify"},
                  .env = {{"HOME", std::nullopt}},
                  .program = "/usr/bin/setpriv",
                  .cwd = project.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find("Hook Status:"), std::string::npos) << result.out;
    EXPECT_EQ(sandbox.ReadFile(project / ".claude/settings.json"), settings);
    struct stat after {};
    ASSERT_EQ(::stat((project / ".claude/settings.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(std::filesystem::is_empty(project / ".codex"));
    EXPECT_FALSE(std::filesystem::exists(project / ".vopsel"));
}

TEST(NotifyStatus, NamesTheSignedInAccount) {
    support::Sandbox sandbox;
    auto signed_out = support::RunBinary(sandbox, {.args = {"notify"}});
    EXPECT_TRUE(signed_out.out.starts_with(
        "Manage vopsel notification features.\n\n"
        "  Not logged in \u2014 run 'vopsel login' to unlock notifications\n\n"))
        << signed_out.out;

    // Control characters of a stored address never reach the terminal.
    support::WriteSignedInConfig(sandbox, support::ValidToken(), "me\u001b[31m@example.com");
    auto signed_in = support::RunBinary(sandbox, {.args = {"notify"}});
    EXPECT_TRUE(signed_in.out.starts_with(
        "Manage vopsel notification features.\n\n  Logged in as me[31m@example.com\n\n"))
        << signed_in.out;
}

}  // namespace
