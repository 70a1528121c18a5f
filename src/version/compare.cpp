/*
 * Orders version texts by their numbers alone. Compare runs NumericParts on each side, which cuts
 * the text at dots and has LeadingNumber read the digits that open each piece. The two lists are
 * then compared position by position.
 */
#include "version/compare.hpp"

namespace version {

std::int64_t LeadingNumber(std::string_view part) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        // Saturates before value * 10 + digit can overflow: at value 922337203685477580 a digit 8
        // gives (kMax - 8) / 10 = 922337203685477579, which is smaller, so value becomes kMax;
        // digit 7 still fits and lands exactly on kMax.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

std::vector<std::int64_t> NumericParts(std::string_view text, std::size_t max_parts) {
    std::vector<std::int64_t> parts;
    while (parts.size() < max_parts) {
        // Dots are looked for only while another part fits, so the last part keeps the rest of the
        // text; with max_parts 0 the loop never runs and the list is empty.
        const auto dot = parts.size() + 1 < max_parts ? text.find('.') : std::string_view::npos;
        parts.push_back(LeadingNumber(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

int Compare(std::string_view a, std::string_view b, std::size_t max_parts) {
    const auto left = NumericParts(a, max_parts);
    const auto right = NumericParts(b, max_parts);
    // Runs to the longer list, so "1.2" and "1.2.0" compare equal.
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace version
