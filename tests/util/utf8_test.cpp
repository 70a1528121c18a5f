#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(PadRight, ColumnsCountCharactersNotBytes) {
    EXPECT_EQ(PadRight("pixel", 8), "pixel   ");
    EXPECT_EQ(PadRight("télé", 6), "télé  ");
    EXPECT_EQ(PadRight("exactly", 7), "exactly");
    EXPECT_EQ(PadRight("longer than", 3), "longer than");
    // A name cut inside a character: each stray byte counts as one.
    EXPECT_EQ(PadRight("\xc3", 3), "\xc3  ");
}

TEST(TrimUnicodeSpace, TrimsWhiteSpaceAsUnicodeHasIt) {
    const struct {
        std::string_view text;
        std::string_view both;
        std::string_view right;
    } cases[] = {
        {"", "", ""},
        {" \t\n\v\f\r", "", ""},
        {"\xC2\xA0 3.4\xE3\x80\x80\n", "3.4", "\xC2\xA0 3.4"},
        {"\xE2\x80\xA8x\xC2\x85", "x", "\xE2\x80\xA8x"},
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        // Stray bytes are characters of their own and no space, also when they look like the
        // tail of one.
        {"a\xA0", "a\xA0", "a\xA0"},
        {"a\xC2\xA0\xA0 ", "a\xC2\xA0\xA0", "a\xC2\xA0\xA0"},
        {"\xC2 ", "\xC2", "\xC2"},
        {"x\x80\x80\x80\x80\xC2\xA0", "x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
        {"\xEF\xBF\xBD ", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimUnicodeSpace(c.text), c.both) << c.text;
        EXPECT_EQ(TrimRightUnicodeSpace(c.text), c.right) << c.text;
    }
}

TEST(Utf8, WholeCharactersPrefixNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::size_t length;
    };
    const std::string e_acute = "e\u0301";  // 3 bytes: a letter and its combining accent
    const std::vector<Case> cases = {
        {"abcdef", 4, 4},
        {"abc", 4, 3},
        {"\xE6\xBC\xA2\xE5\xAD\x97", 4, 3},   // 漢字: the second would straddle
        {"ab\xF0\x9F\x98\x80", 5, 2},         // a 4-byte emoji across the limit
        {e_acute + e_acute, 4, 3},            // the second e goes with its accent
        {e_acute + e_acute, 5, 3},            // ... wherever the limit falls in it
        {"e\u0301\u0302x", 3, 0},             // every mark follows its letter
        {"\xE2\x9D\xA4\xEF\xB8\x8F!", 4, 0},  // ❤ with its variation selector
        {"\xFF\xFE\xE6\xBC", 3, 3},           // stray bytes count one by one
        {"\xCC\x81\xCC\x81", 3, 0},           // nothing before the first mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WholeCharactersPrefix(c.text, c.limit), c.length) << c.text << " " << c.limit;
    }
}

TEST(Utf8, CutPeerTextKeepsShortTextAndCutsLongAtACharacter) {
    const std::string limit(kPeerTextLimit, 'a');
    EXPECT_EQ(CutPeerText(""), "");
    EXPECT_EQ(CutPeerText(limit), limit);
    EXPECT_EQ(CutPeerText(limit + "b"), limit + "...[cut]");
    // A character that would straddle the limit goes whole.
    const std::string euro = "\xE2\x82\xAC";
    EXPECT_EQ(CutPeerText(std::string(kPeerTextLimit - 1, 'a') + euro),
              std::string(kPeerTextLimit - 1, 'a') + "...[cut]");
    EXPECT_EQ(CutPeerText(std::string(kPeerTextLimit - 3, 'a') + euro + "x"),
              std::string(kPeerTextLimit - 3, 'a') + euro + "...[cut]");
    // Stray bytes are kept as they come, one at a time.
    EXPECT_EQ(CutPeerText(std::string(900000, '\xFF')),
              std::string(kPeerTextLimit, '\xFF') + "...[cut]");
    // Controls go before the cut, C1 bytes and escapes alike: the text ends on a terminal.
    EXPECT_EQ(CutPeerText("OK\x9B"
                          "31m\x1B]52;c;ZXZpbA==\a\r\nFAKE"),
              "OK31m]52;c;ZXZpbA==FAKE");
    EXPECT_EQ(CutPeerText(std::string(kPeerTextLimit, '\x1B') + "ab"), "ab");
}

TEST(PrintableText, DropsControlAndBidirectionalCharacters) {
    EXPECT_EQ(PrintableText("me@example.com"), "me@example.com");
    EXPECT_EQ(PrintableText("a\x1b[31mb\r\n\x7f\xc2\x9b"
                            "c\xc3\xa9"),
              "a[31mbc\xc3\xa9");
    // A C1 byte on its own (0x9B is CSI to an 8-bit terminal) goes as well; other bytes that
    // are not UTF-8, and characters just above the C1 range, stay.
    EXPECT_EQ(PrintableText("me\x9b"
                            "31m@x\x80\x9f\xc2\xa0\xe2\x82\xac\xff\xc3\x9b"),
              "me31m@x\xc2\xa0\xe2\x82\xac\xff\xc3\x9b");
    EXPECT_EQ(PrintableText("\xc2\x9b\xc2"), "\xc2");
    // Bidirectional embeddings, overrides (U+202A-U+202E) and isolates (U+2066-U+2069) would
    // print "moc.elpmaxe@em" as me@example.com; their neighbours U+2029, U+202F, U+2065 and
    // U+206A stay.
    EXPECT_EQ(PrintableText("\xe2\x80\xaa\xe2\x80\xae"
                            "moc.\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad@"
                            "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9x"
                            "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"),
              "moc.@x\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
}

}  // namespace
}  // namespace util
