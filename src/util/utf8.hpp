// UTF-8 as text that came from outside is read (files, standard input, command-line
// texts): a byte that does not start a valid sequence stands for itself and reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace util {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

// Length (1 to 4) of the valid UTF-8 sequence that starts at text[i], or 0 when the byte
// there does not start one. Surrogates, overlong forms and code points above U+10FFFF are
// invalid, so each of their bytes counts on its own.
std::size_t ValidSequenceLength(std::string_view text, std::size_t i);

// The code point at text[i] and its length; U+FFFD and 1 where no valid sequence starts.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view text, std::size_t i);

// White space as Unicode defines it: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t rune);

// Length of the white-space character (as IsSpace has it) that starts at text[i], or 0.
std::size_t SpaceLengthAt(std::string_view text, std::size_t i);

// `text` without the white space (as IsSpace has it) at its ends, or at its end alone.
std::string_view TrimUnicodeSpace(std::string_view text);
std::string_view TrimRightUnicodeSpace(std::string_view text);

// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, char32_t rune);

// The number of characters in `text`, a byte that starts no valid sequence counting as one.
std::size_t RuneCount(std::string_view text);

// `text` left-aligned in a field of `width` characters (as RuneCount counts them), as printf's
// "%-20s" pads; a longer text is kept whole.
std::string PadRight(std::string_view text, std::size_t width);

// The length of the longest start of `text` that fits in `limit` bytes and ends after a
// whole character: a multi-byte sequence is never split, nor a character from the combining
// marks (and joiners and variation selectors) that follow it, so that what is shown stays
// valid UTF-8 and no letter loses its accent. A byte that starts no valid sequence counts
// as a character of its own.
std::size_t WholeCharactersPrefix(std::string_view text, std::size_t limit);

// What a peer sent (a reason phrase, a header) as an error message quotes it: without control
// characters (PrintableText), whole up to kPeerTextLimit bytes, else its first bytes up to
// that limit, not splitting a character (WholeCharactersPrefix), and kCutMark. A peer that sends a
// megabyte must not make a log line of it.
inline constexpr std::size_t kPeerTextLimit = 200;
inline constexpr std::string_view kCutMark = "...[cut]";
std::string CutPeerText(std::string_view text);

// `text` without control characters, for addresses that came from outside and are shown
// on the terminal.
std::string PrintableText(std::string_view text);

}  // namespace util
