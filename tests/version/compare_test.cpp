#include "version/compare.hpp"

#include <gtest/gtest.h>

namespace version {
namespace {

TEST(VersionCompare, PartsAreTheirLeadingDigits) {
    EXPECT_EQ(LeadingNumber("3a"), 3);
    EXPECT_EQ(LeadingNumber("a3"), 0);
    EXPECT_EQ(LeadingNumber(""), 0);
    EXPECT_EQ(LeadingNumber("99999999999999999999999"), INT64_MAX);

    using Parts = std::vector<std::int64_t>;
    EXPECT_EQ(NumericParts("1.2.3.4"), (Parts{1, 2, 3, 4}));
    EXPECT_EQ(NumericParts("1.2.3.4", 3), (Parts{1, 2, 3}));
    EXPECT_EQ(NumericParts("1..x", 3), (Parts{1, 0, 0}));
    EXPECT_EQ(NumericParts(""), (Parts{0}));

    // Only as many parts as asked for take part in the comparison.
    EXPECT_EQ(Compare("1.2.3.4", "1.2.3.5"), -1);
    EXPECT_EQ(Compare("1.2.3.4", "1.2.3.5", 3), 0);
    EXPECT_EQ(Compare("2.10", "2.9.9"), 1);
}

}  // namespace
}  // namespace version
