/*
 * Encodes and decodes base64 with one of two alphabets that differ only in their last two
 * characters. The encoder packs three bytes into a 24-bit group and writes four characters from
 * it. The decoder gathers up to four sextets into a group, skipping line breaks, and writes up to
 * three bytes. Padding is written and required only in the standard form; the raw URL form ends on
 * a short group instead. Each error names the offset of the first bad character through Corrupt.
 */
#include "util/base64.hpp"

#include <cstddef>
#include <cstdint>

namespace util {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view AlphabetOf(Base64Encoding encoding) {
    return encoding == Base64Encoding::kRawUrl ? kUrlAlphabet : kStandardAlphabet;
}

// The six bits a character stands for, or -1.
int SextetOf(char c, std::string_view alphabet) {
    // Letters and digits sit at the same positions in both alphabets, so only positions 62 and 63
    // are looked up.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == alphabet[62]) return 62;
    if (c == alphabet[63]) return 63;
    return -1;
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

std::size_t SkipLineBreaks(std::string_view text, std::size_t i) {
    while (i < text.size() && IsLineBreak(text[i])) ++i;
    return i;
}

Error Corrupt(std::size_t offset) {
    return Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Encoding encoding) {
    const std::string_view alphabet = AlphabetOf(encoding);
    const auto byte = [&](std::size_t i) {
        return std::uint32_t{static_cast<unsigned char>(bytes[i])};
    };
    std::string out;
    // Four characters for every three bytes or part of them: 4 bytes reserve (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (const int shift : {18, 12, 6, 0}) out += alphabet[(group >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One or two bytes left go into the high bits. For example, the single byte 0x4D gives sextets
    // 19 and 16, "TQ", followed by "==" in the standard form.
    const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (rest == 2) out += alphabet[(group >> 6) & 63];
    if (encoding == Base64Encoding::kStandard) out.append(3 - rest, '=');
    return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Encoding encoding) {
    const std::string_view alphabet = AlphabetOf(encoding);
    const bool padded = encoding == Base64Encoding::kStandard;
    std::string out;
    // The decoder reserves about three bytes per four characters, plus two for a short final
    // group.
    out.reserve(text.size() / 4 * 3 + 2);
    std::size_t i = 0;
    bool last = false;
    while (!last) {
        std::uint32_t group = 0;
        int count = 0;  // characters of this group so far
        while (count < 4) {
            if (i == text.size()) {
                if (count == 0) return out;
                // One character holds six bits, less than a byte, so it is always an error. Padded
                // input must end on a full group. Unpadded input may end after two or three
                // characters.
                if (count == 1 || padded) return Corrupt(i - count);  // ends inside a group
                last = true;
                break;
            }
            const char c = text[i++];
            if (const int sextet = SextetOf(c, alphabet); sextet >= 0) {
                group = group << 6 | static_cast<std::uint32_t>(sextet);
                ++count;
                continue;
            }
            if (IsLineBreak(c)) continue;
            // "=" counts only in the padded form, after at least two characters of a group; the
            // offset named is that of the "=".
            if (!padded || c != '=' || count < 2) return Corrupt(i - 1);
            if (count == 2) {  // a second "=" must follow
                i = SkipLineBreaks(text, i);
                if (i == text.size()) return Corrupt(text.size());
                if (text[i] != '=') return Corrupt(i - 1);
                ++i;
            }
            i = SkipLineBreaks(text, i);
            // After the padding, only line breaks may follow.
            if (i < text.size()) return Corrupt(i);  // anything after the padding
            last = true;
            break;
        }
        // Moves a short group up to a full group's place. Two characters give 12 bits, which is
        // one byte, and three give 18 bits, two bytes. The low bits left over are dropped.
        group <<= 6 * (4 - count);
        out += static_cast<char>(group >> 16 & 0xFF);
        if (count > 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (count > 3) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace util
