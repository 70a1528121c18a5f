/*
 * Checks Base64Encode and Base64Decode in the padded standard alphabet and the unpadded URL-safe
 * form. It covers round trips over a table of byte strings, decoding that tolerates line breaks
 * and unused low bits, and the exact input offset named in each decoding error.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace util {
namespace {

constexpr auto kStandard = Base64Encoding::kStandard;
constexpr auto kRawUrl = Base64Encoding::kRawUrl;

// RFC 4648's test vectors, and the two characters where the alphabets differ.
TEST(Base64, EncodesAndDecodesBothForms) {
    // Each row holds raw bytes and their text in each form. One byte is 8 bits, and two characters
    // carry 12, so the standard form pads with "==" to a group of four while the raw form stops
    // after two characters.
    const struct {
        std::string_view bytes;
        std::string_view standard;
        std::string_view raw_url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {std::string_view("\0\xff", 2), "AP8=", "AP8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.standard);
        EXPECT_EQ(Base64Encode(c.bytes, kRawUrl), c.raw_url);
        auto standard = Base64Decode(c.standard);
        // ASSERT stops the test before the next line dereferences a Result that holds an error.
        ASSERT_TRUE(standard.Ok()) << c.standard << ": " << standard.error().Message();
        EXPECT_EQ(*standard, c.bytes);
        auto raw_url = Base64Decode(c.raw_url, kRawUrl);
        ASSERT_TRUE(raw_url.Ok()) << c.raw_url << ": " << raw_url.error().Message();
        EXPECT_EQ(*raw_url, c.bytes);
    }
}

// Line breaks are skipped anywhere, even between the two "=" signs. In a two-character tail, 4 of
// the 12 bits are unused and may be nonzero without failing.
TEST(Base64, DecodingSkipsLineBreaksAndIgnoresLeftoverBits) {
    EXPECT_EQ(*Base64Decode("Zm9v\r\nYmE=\n"), "fooba");
    EXPECT_EQ(*Base64Decode("Zm\n8\r=\n"), "fo");
    EXPECT_EQ(*Base64Decode("Zm9vYg=\r\n="), "foob");
    EXPECT_EQ(*Base64Decode("\nZm9v\nYmE\n", kRawUrl), "fooba");
    EXPECT_EQ(*Base64Decode("Zh=="), "f");
    EXPECT_EQ(*Base64Decode("Zh", kRawUrl), "f");
}

// Each row gives input text, encoding and the offset the error message must name.
TEST(Base64, ErrorsNameTheOffsetOfTheFault) {
    const struct {
        std::string_view text;
        Base64Encoding encoding;
        std::size_t offset;
    } cases[] = {
        {"AAA", kStandard, 0},  // ends inside a group
        {"AAAAA", kStandard, 4},
        {"AA\nA", kStandard, 1},  // counts back over the characters of the group
        {"AA*A", kStandard, 2},   // not in the alphabet
        {"AA-A", kStandard, 2},
        {"=AAA", kStandard, 0},  // padding too early
        {"A=AA", kStandard, 1},
        {"AA=", kStandard, 3},  // one "=" short
        {"AA=\n", kStandard, 4},
        {"AA=A", kStandard, 2},
        {"AA==A", kStandard, 4},  // anything after the padding
        {"AAA=AAAA", kStandard, 4},
        {"AAA=\n\nA", kStandard, 6},
        {"A", kRawUrl, 0},
        {"AAAAA", kRawUrl, 4},
        {"AA+A", kRawUrl, 2},
        {"AA==", kRawUrl, 2},  // no padding in this form
    };
    // For "AAAAA", the first four characters form a whole group and the fifth starts one that
    // never ends, so offset 4 is reported. "AA=" names offset 3, the end of input where the second
    // "=" was due.
    for (const auto& c : cases) {
        auto decoded = Base64Decode(c.text, c.encoding);
        ASSERT_FALSE(decoded.Ok()) << c.text;
        // The whole message is compared, so any change to the decoder's wording fails every row.
        EXPECT_EQ(decoded.error().Message(),
                  "illegal base64 data at input byte " + std::to_string(c.offset))
            << c.text;
    }
}

}  // namespace
}  // namespace util
