// Small text helpers shared across packages.
#pragma once

#include <string>
#include <string_view>

namespace util {

// `bytes` in lower-case hexadecimal, two digits a byte.
inline std::string HexLower(std::string_view bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace util
