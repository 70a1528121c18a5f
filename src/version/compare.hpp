// Numeric comparison of version texts, part by part: the one rule for every caller that
// orders versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace version {

// The value of the leading decimal digits of `part` ("3a" is 3), 0 when there are none.
// Numbers too large for 64 bits saturate instead of wrapping.
std::int64_t LeadingNumber(std::string_view part);

// The LeadingNumber of each "."-separated part of `text`, at most `max_parts` of them: the
// last one keeps any further dots, which its leading digits then end ("1.2.3.4" in three
// parts is 1, 2, 3).
std::vector<std::int64_t> NumericParts(
    std::string_view text, std::size_t max_parts = std::numeric_limits<std::size_t>::max());

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`: NumericParts compared
// position by position, a missing part counting as 0. Whatever follows a part's digits
// takes no part ("0.2.0-beta" equals "0.2.0").
int Compare(std::string_view a, std::string_view b,
            std::size_t max_parts = std::numeric_limits<std::size_t>::max());

}  // namespace version
