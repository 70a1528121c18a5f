/*
 * Checks how the root command tree is assembled, including its children, their order and which of
 * them carry a pre_run gate. Also checks how the version set at start-up reaches the output of
 * --version.
 */
#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cmd/notify/notify.hpp"
#include "version/version.hpp"

namespace cmd {
namespace {

// Keeps only the names, so command lists compare in order as plain strings.
std::vector<std::string> Names(const std::vector<cli::Command*>& commands) {
    std::vector<std::string> out;
    out.reserve(commands.size());
    for (const cli::Command* command : commands) out.push_back(command->name);
    return out;
}

TEST(Root, AttachesTheEightChildrenInOrderWithTheGateOnPairAndLogin) {
    cli::Command& root = Root();
    // Root returns the same object on every call, so the tree is built once and reused.
    EXPECT_EQ(&root, &Root());  // assembled once
    EXPECT_EQ(root.long_help,
              R"(Use your phone to control Claude Code, Codex and other AI dev tools with full )"
              R"(terminal experience — even on poor networks with real-time bidirectional sync.)");
    // The root has no run action of its own; only its children act.
    EXPECT_FALSE(root.run);
    EXPECT_EQ(Names(root.sub_commands),
              (std::vector<std::string>{"pair", "login", "logout", "doctor", "uninstall", "update",
                                        "shortcuts", "notify"}));
    for (const cli::Command* child : root.sub_commands) {
        SCOPED_TRACE(child->name);
        // Only pair and login carry a pre_run check.
        EXPECT_EQ(static_cast<bool>(child->pre_run),
                  child->name == "pair" || child->name == "login");
        EXPECT_TRUE(child->run);
        EXPECT_FALSE(child->hidden);
        EXPECT_TRUE(child->aliases.empty());
    }
    // The last child is the very object NotifyCmd returns, so its own sub-commands are visible
    // through the tree.
    EXPECT_EQ(&notifycmd::NotifyCmd(), root.sub_commands.back());
    EXPECT_EQ(Names(notifycmd::NotifyCmd().sub_commands),
              (std::vector<std::string>{"hook", "test"}));
}

TEST(SetVersion, StoresTheRecordAndTheVersionLine) {
    SetVersion("0.2.0", "abc1234", "2024-05-01T10:00:00Z");
    EXPECT_EQ(version::current.version, "0.2.0");
    EXPECT_EQ(version::current.commit, "abc1234");
    EXPECT_EQ(version::current.date, "2024-05-01T10:00:00Z");
    util::Context context;
    // --version is answered by the command runner once it knows the root, with no child run.
    cli::SetRootCommand(&Root());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(cli::ExecuteWithArgs(context, {"--version"}).Ok());
    // The line joins the three stored values as "<name> <version> (commit: <commit>, built:
    // <date>)".
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "vopsel 0.2.0 (commit: abc1234, built: 2024-05-01T10:00:00Z)\n");
}

}  // namespace
}  // namespace cmd
