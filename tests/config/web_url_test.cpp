/*
 * Tests GetWebBaseUrl. An unset or empty VOPSEL_WEB_URL gives a built-in https address with no
 * trailing slash, while a non-empty value is returned exactly, trailing slash kept.
 */
#include "config/web_url.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

using ::testing::StartsWith;

TEST(WebBaseUrl, VariableWinsWhenSetAndNotEmpty) {
    // Starts from an unset variable, and the setenv calls below change it within this scope.
    const support::ScopedEnv env(
        std::map<std::string, std::optional<std::string>>{{"VOPSEL_WEB_URL", std::nullopt}});
    EXPECT_THAT(config::GetWebBaseUrl(), StartsWith("https://"));
    EXPECT_NE(config::GetWebBaseUrl().back(), '/');
    setenv("VOPSEL_WEB_URL", "", 1);
    EXPECT_THAT(config::GetWebBaseUrl(), StartsWith("https://"));
    setenv("VOPSEL_WEB_URL", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(config::GetWebBaseUrl(), "http://127.0.0.1:9/");
}

}  // namespace
