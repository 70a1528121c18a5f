/*
 * The pairing payload joins six fields with '|' and escapes nothing, so a '|' inside a field or a
 * negative number passes through as written.
 */
#include "config/endpoints.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(PairingPayloadTest, SixFieldsUnescaped) {
    EXPECT_EQ(PairingPayload("100.101.102.103", 22, "dev", "mini", 50123,
                             "0123456789abcdef0123456789abcdef"),
              "100.101.102.103|22|dev|mini|50123|0123456789abcdef0123456789abcdef");
    EXPECT_EQ(PairingPayload("100.64.0.1", -2, "a|b", "c|d", 1, "t"), "100.64.0.1|-2|a|b|c|d|1|t");
}

}  // namespace
}  // namespace config
