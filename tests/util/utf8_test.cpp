#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(PadRight, ColumnsCountCharactersNotBytes) {
    EXPECT_EQ(PadRight("pixel", 8), "pixel   ");
    EXPECT_EQ(PadRight("télé", 6), "télé  ");
    EXPECT_EQ(PadRight("exactly", 7), "exactly");
    EXPECT_EQ(PadRight("longer than", 3), "longer than");
    // A name cut inside a character: each stray byte counts as one.
    EXPECT_EQ(PadRight("\xc3", 3), "\xc3  ");
}

}  // namespace
}  // namespace util
