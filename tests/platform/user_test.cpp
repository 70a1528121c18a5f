/*
 * Checks how the username and home directory are resolved: USER, USERNAME and LOGNAME in that
 * order with empty values skipped, then the account database; HOME when set and non-empty,
 * otherwise the account database's home, which is absolute. A non-empty hostname is also required.
 */
#include "platform/user.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/sandbox.hpp"

namespace platform {
namespace {

TEST(Identity, UsernameFallsBackThroughTheVariablesThenTheAccount) {
    {
        support::ScopedEnv env({{"USER", ""}, {"USERNAME", "bob"}, {"LOGNAME", "carol"}});
        EXPECT_EQ(EnvOrUserDatabaseName(), "bob");
    }
    {
        support::ScopedEnv env(
            {{"USER", std::nullopt}, {"USERNAME", std::nullopt}, {"LOGNAME", "carol"}});
        EXPECT_EQ(EnvOrUserDatabaseName(), "carol");
    }
    {
        support::ScopedEnv env(
            {{"USER", std::nullopt}, {"USERNAME", ""}, {"LOGNAME", std::nullopt}});
        // Neither variable is usable here, so the account database supplies the name.
        const std::string name = EnvOrUserDatabaseName();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "unknown");  // this machine's account database knows us
    }
    {
        support::ScopedEnv env({{"HOME", std::optional<std::string>("/some/home")}});
        EXPECT_EQ(*HomeDir(), "/some/home");
    }
    for (const std::optional<std::string>& unset :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Never "" (a relative path): the user database's entry, which this machine has.
        support::ScopedEnv env({{"HOME", unset}});
        // Both an unset and an empty HOME fall through to the same database entry.
        auto home = HomeDir();
        ASSERT_TRUE(home);
        EXPECT_EQ(*home, UserDatabaseHome());
        EXPECT_EQ(home->front(), '/');
    }
    EXPECT_FALSE(OsHostnameOrUnknown().empty());
}

}  // namespace
}  // namespace platform
