/*
 * Tests the config folder under HOME. Every creator reports the same error when a file sits where
 * the folder should be. The permission check and the permission repair accept a missing folder,
 * deletion removes a filled tree, and the paths are built from HOME.
 */
#include "config/directory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/config_test_util.hpp"
#include "config/machine_id.hpp"
#include "config/shortcuts.hpp"
#include "platform/user.hpp"

namespace {

namespace stdfs = std::filesystem;
using configtest::ConfigTest;

TEST_F(ConfigTest, NonDirectoryInPlaceOfTheDirectory) {
    // A plain file takes the folder's name, so each of the four entry points must refuse with the
    // identical message.
    std::ofstream(Dir()) << "x";
    const std::string expected = "config path " + Dir() + " is not a directory";
    EXPECT_EQ(config::EnsureConfigDir().error().Message(), expected);
    EXPECT_EQ(config::Save(config::DefaultConfig()).error().Message(), expected);
    EXPECT_EQ(config::GetOrCreateMachineId().error().Message(), expected);
    EXPECT_EQ(config::InitShortcutsFile().error().Message(), expected);
}

TEST_F(ConfigTest, CheckPermissionOfAMissingDirectory) {
    // With no folder yet, both checking and repairing permissions succeed.
    EXPECT_TRUE(config::CheckPermission().Ok());
    EXPECT_TRUE(config::FixPermission().Ok());
}

TEST_F(ConfigTest, DeleteConfigDir) {
    // Deleting a folder that does not exist succeeds too.
    EXPECT_TRUE(config::DeleteConfigDir().Ok());
    ASSERT_TRUE(config::Save(config::DefaultConfig()).Ok());
    ASSERT_TRUE(config::GetOrCreateMachineId().Ok());
    ASSERT_TRUE(config::InitShortcutsFile().Ok());
    stdfs::create_directories(Path("sub/deeper"));
    EXPECT_TRUE(config::DeleteConfigDir().Ok());
    EXPECT_FALSE(stdfs::exists(Dir()));
}

TEST_F(ConfigTest, PathsFollowHome) {
    // Trailing slashes on HOME must not reach the paths, which must equal the fixture's
    // single-slash form.
    setenv("HOME", (home_ + "//").c_str(), 1);
    EXPECT_EQ(config::GetConfigDir(), Dir());
    EXPECT_EQ(config::GetConfigPath(), Path("config.json"));
    EXPECT_EQ(config::GetMachineIdPath(), Path("machine-id"));
}

TEST_F(ConfigTest, EmptyHomeFallsBackToTheUserDatabase) {
    setenv("HOME", "", 1);
    auto home = platform::HomeDir();
    ASSERT_TRUE(home.Ok());  // the test user has an entry
    EXPECT_FALSE(home->empty());
    EXPECT_EQ(home->front(), '/');
}

}  // namespace
