/*
 * Checks that the shared version record holds placeholder values until Set stamps the version,
 * commit and date, and that String reports the version.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

namespace version {
namespace {

TEST(Version, UnstampedUntilSetThenStringNamesTheVersion) {
    // These expectations hold only if nothing in the same process has called Set first, because
    // Set changes the shared current record.
    EXPECT_EQ(current.version, "dev");
    EXPECT_EQ(current.commit, "unknown");
    Set("0.2.0", "abc1234", "2024-05-01T10:00:00Z");
    EXPECT_EQ(current.String(), "vopsel version 0.2.0");
    EXPECT_EQ(current.commit, "abc1234");
    EXPECT_EQ(current.date, "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace version
