#include "config/uuid.hpp"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(UUID, IsVersion4OfTheRfcVariant) {
    const std::string a = config::GenerateUuid();
    const std::string b = config::GenerateUuid();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_THAT(id, ::testing::MatchesRegex(
                            "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    }
}

// Every random digit varies across identifiers: a digit of a byte left unfilled would stand
// still.
TEST(UUID, EveryRandomDigitVaries) {
    std::vector<std::string> ids;
    ids.reserve(64);
    for (int i = 0; i < 64; ++i) ids.push_back(config::GenerateUuid());
    for (std::size_t position = 0; position < 36; ++position) {
        if (position == 14 || ids[0][position] == '-') continue;  // the version digit, a dash
        std::set<char> seen;
        for (const auto& id : ids) seen.insert(id[position]);
        EXPECT_GT(seen.size(), 1u) << "position " << position;
    }
}

}  // namespace
