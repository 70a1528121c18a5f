#include "util/utf8.hpp"

#include <gtest/gtest.h>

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
