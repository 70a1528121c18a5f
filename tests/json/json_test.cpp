#include "json/json.hpp"

#include <gtest/gtest.h>

TEST(Smoke, Parses) {
    auto doc = json::Parse(R"({"b":1,"a":[1.5,"x<"]})");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(json::Write(*doc), R"({"a":[1.5,"x\u003c"],"b":1})");
}
