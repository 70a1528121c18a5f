#include "config/uuid.hpp"

#include <string>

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

}  // namespace
