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
}

}  // namespace
}  // namespace util
