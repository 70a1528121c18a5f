/*
 * Formats the epoch second 1,700,000,000 in three zones, expecting Z for UTC and a signed
 * hours:minutes offset elsewhere.
 */
#include "config/rfc3339.hpp"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

TEST(RFC3339, UsesZForUtcAndTheOffsetOtherwise) {
    const std::pair<const char*, const char*> cases[] = {
        {"UTC", "2023-11-14T22:13:20Z"},
        {"Asia/Kolkata", "2023-11-15T03:43:20+05:30"},
        {"America/New_York", "2023-11-14T17:13:20-05:00"},
    };
    for (const auto& [zone, text] : cases) {
        support::ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"TZ", zone}});
        tzset();
        EXPECT_EQ(config::FormatRfc3339(1'700'000'000), text);
    }
    // Re-reads TZ after the loop's last scoped setting is left, so the C library's zone state
    // matches the environment for later tests.
    tzset();
}

}  // namespace
