/*
 * Checks that a DefaultedText defers its provider until the first read, calls it once, and lets a
 * later assignment override it.
 */
#include "config/defaulted_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "config/config_test_util.hpp"

namespace {

using configtest::CountingProvider;
using configtest::provider_calls;

TEST(DefaultedText, AsksItsProviderOnceOnTheFirstReadOfAnEmptyText) {
    provider_calls = 0;
    config::DefaultedText deferred;
    // Neither registering the provider nor copying the object calls it, since the count is still
    // zero before the first read.
    deferred.DefaultTo(CountingProvider);
    const config::DefaultedText copy = deferred;
    EXPECT_EQ(provider_calls, 0);
    EXPECT_EQ(deferred.value(), "from-provider");
    EXPECT_EQ(static_cast<const std::string&>(deferred), "from-provider");
    // Two reads, through value() and through the string conversion, add up to a single call.
    EXPECT_EQ(provider_calls, 1);

    config::DefaultedText given("mine");
    given.DefaultTo(CountingProvider);
    EXPECT_EQ(given.value(), "mine");
    config::DefaultedText assigned;
    assigned.DefaultTo(CountingProvider);
    assigned = "";  // a value set after the default wins, even an empty one
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(provider_calls, 1);
}

}  // namespace
