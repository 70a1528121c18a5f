#include "util/utf8.hpp"

namespace util {

std::size_t ValidSequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i + k < text.size() && byte(i + k) >= lo && byte(i + k) <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

std::pair<char32_t, std::size_t> DecodeRune(std::string_view text, std::size_t i) {
    const std::size_t length = ValidSequenceLength(text, i);
    if (length == 0) return {0xFFFD, 1};
    const auto lead = static_cast<unsigned char>(text[i]);
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t rune = lead & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) {
        rune = (rune << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return {rune, length};
}

void AppendRune(std::string& out, char32_t rune) {
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        out += static_cast<char>(0xC0 | (rune >> 6));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        out += static_cast<char>(0xE0 | (rune >> 12));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (rune >> 18));
        out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
}

bool IsSpace(char32_t rune) {
    switch (rune) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return rune >= 0x2000 && rune <= 0x200A;
    }
}

std::size_t SpaceLengthAt(std::string_view text, std::size_t i) {
    const auto [rune, length] = DecodeRune(text, i);
    return IsSpace(rune) ? length : 0;
}

std::string_view TrimRightUnicodeSpace(std::string_view text) {
    // From the end, one character at a time, so a long output costs only its trailing blanks.
    // UTF-8 resynchronises at every lead byte, so this finds the characters a forward walk would.
    std::size_t end = text.size();
    while (end > 0) {
        const std::string_view head = text.substr(0, end);
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(head[start]) & 0xC0) == 0x80) {
            --start;
        }
        // A last byte that ends no valid sequence is a character of its own, and no space.
        if (ValidSequenceLength(head, start) != end - start) break;
        if (!IsSpace(DecodeRune(head, start).first)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view TrimUnicodeSpace(std::string_view text) {
    text = TrimRightUnicodeSpace(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t space = SpaceLengthAt(text, i);
        if (space == 0) break;
        i += space;
    }
    return text.substr(i);
}

std::size_t RuneCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += DecodeRune(text, i).second) ++count;
    return count;
}

std::string PadRight(std::string_view text, std::size_t width) {
    std::string padded(text);
    const std::size_t count = RuneCount(text);
    if (count < width) padded.append(width - count, ' ');
    return padded;
}

namespace {

// A code point that belongs to the character before it: the combining diacritical marks
// (and their extensions, supplement and the ones for symbols and half marks), the zero-width
// joiner and the variation selectors.
bool JoinsPrevious(char32_t rune) {
    return (rune >= 0x0300 && rune <= 0x036F) || (rune >= 0x1AB0 && rune <= 0x1AFF) ||
           (rune >= 0x1DC0 && rune <= 0x1DFF) || (rune >= 0x20D0 && rune <= 0x20FF) ||
           (rune >= 0xFE20 && rune <= 0xFE2F) || (rune >= 0xFE00 && rune <= 0xFE0F) ||
           (rune >= 0xE0100 && rune <= 0xE01EF) || rune == 0x200D;
}

}  // namespace

std::size_t WholeCharactersPrefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Code points that fit, and where each started, to step back over a broken character.
    std::size_t end = 0;
    std::size_t last_base = 0;
    while (end < text.size()) {
        const auto [rune, length] = DecodeRune(text, end);
        // A byte that starts no sequence decodes as U+FFFD, which joins nothing.
        const bool joins = JoinsPrevious(rune);
        if (end + length > limit) return joins ? last_base : end;
        if (!joins) last_base = end;
        end += length;
    }
    return end;
}

std::string CutPeerText(std::string_view text) {
    // An error line reaches the terminal: a phone's reason phrase must not drive it.
    std::string printable = PrintableText(text);
    if (printable.size() <= kPeerTextLimit) return printable;
    printable.resize(WholeCharactersPrefix(printable, kPeerTextLimit));
    return printable + std::string(kCutMark);
}

std::string PrintableText(std::string_view text) {
    // C0 and C1 controls go, as characters and as C1 bytes outside UTF-8 alike: a terminal may
    // take U+009B, or the byte 0x9B, as the start of an escape sequence. So do the bidirectional
    // embeddings, overrides and isolates, which would show the address in another order.
    const auto control = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = ValidSequenceLength(text, i);
        if (length == 0) {
            if (!control(static_cast<unsigned char>(text[i]))) out += text[i];
            ++i;
            continue;
        }
        if (!control(DecodeRune(text, i).first)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace util
