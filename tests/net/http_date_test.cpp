// The date a server reply carries.
#include "net/http_date.hpp"

#include <gtest/gtest.h>

namespace net::detail {
namespace {

TEST(HttpDate, WritesTheTimeInGmtWithFixedWidthFields) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace net::detail
