#include "version/version.hpp"

#include <gtest/gtest.h>

namespace version {
namespace {

TEST(Version, UnstampedUntilSetThenStringNamesTheVersion) {
    EXPECT_EQ(Current.Version, "dev");
    EXPECT_EQ(Current.Commit, "unknown");
    Set("0.2.0", "abc1234", "2024-05-01T10:00:00Z");
    EXPECT_EQ(Current.String(), "vopsel version 0.2.0");
    EXPECT_EQ(Current.Commit, "abc1234");
    EXPECT_EQ(Current.Date, "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace version
