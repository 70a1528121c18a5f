#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cmd/commands.hpp"
#include "cmd/notify/notify.hpp"
#include "version/version.hpp"

namespace cmd {
namespace {

std::vector<std::string> names(const std::vector<cli::Command*>& commands) {
    std::vector<std::string> out;
    for (const cli::Command* command : commands) out.push_back(command->Name);
    return out;
}

TEST(Root, AttachesTheEightChildrenInOrderWithTheGateOnPairAndLogin) {
    cli::Command& root = Root();
    EXPECT_EQ(&root, &Root());  // assembled once
    EXPECT_EQ(root.LongHelp,
              R"(Use your phone to control Claude Code, Codex and other AI dev tools with full )"
              R"(terminal experience — even on poor networks with real-time bidirectional sync.)");
    EXPECT_FALSE(root.Run);
    EXPECT_EQ(names(root.SubCommands),
              (std::vector<std::string>{"pair", "login", "logout", "doctor", "uninstall", "update",
                                        "shortcuts", "notify"}));
    for (const cli::Command* child : root.SubCommands) {
        SCOPED_TRACE(child->Name);
        EXPECT_EQ(static_cast<bool>(child->PreRun),
                  child->Name == "pair" || child->Name == "login");
        EXPECT_TRUE(child->Run);
        EXPECT_FALSE(child->Hidden);
        EXPECT_TRUE(child->Aliases.empty());
    }
    EXPECT_EQ(&notifycmd::GetCmd(), root.SubCommands.back());
    EXPECT_EQ(names(notifycmd::GetCmd().SubCommands), (std::vector<std::string>{"hook", "test"}));
}

TEST(SetVersion, StoresTheRecordAndTheVersionLine) {
    SetVersion("0.2.0", "abc1234", "2024-05-01T10:00:00Z");
    EXPECT_EQ(version::Current.Version, "0.2.0");
    EXPECT_EQ(version::Current.Commit, "abc1234");
    EXPECT_EQ(version::Current.Date, "2024-05-01T10:00:00Z");
    util::Context context;
    cli::SetRootCommand(&Root());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(cli::ExecuteWithArgs(context, {"--version"}).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "vopsel 0.2.0 (commit: abc1234, built: 2024-05-01T10:00:00Z)\n");
}

}  // namespace
}  // namespace cmd
