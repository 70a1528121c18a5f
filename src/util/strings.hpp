// Small text helpers shared across packages.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace util {

// Lower-case hexadecimal digits, by value.
inline constexpr std::string_view kHexDigitsLower = "0123456789abcdef";

// ASCII case mapping: only the letters A to Z and a to z change, whatever the locale, and a
// byte of a multi-byte UTF-8 sequence never does.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `bytes` in lower-case hexadecimal, two digits a byte.
inline std::string HexLower(std::string_view bytes) {
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kHexDigitsLower[byte >> 4];
        hex += kHexDigitsLower[byte & 0x0F];
    }
    return hex;
}

// A name inside double quotes with '"' and '\' escaped and control bytes spelled out (\n,
// \r, \t, else \xNN), so that an odd name cannot break the error line that shows it.
inline std::string QuoteName(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace util
