/*
 * Tests for the JSON parser, checked through the text that `Write` gives back or through the exact
 * error message. They cover how strings and numbers are decoded, how repeated member names are
 * handled, the error messages and their kinds, the nesting depth limit and the `allow_trailing`
 * option. Most tests walk a table of input and expected output. The shared `MustParse` records a
 * test failure but still returns an empty `Document`, so a bad case does not abort the loop.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json_test_util.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

using namespace std::string_literals;

// Folds success and failure into one string so a case can compare a message directly. The
// `"<parsed>"` marker cannot match any real message, so an input that wrongly parses still fails
// the check.
std::string ParseError(std::string_view text, ParseOptions options = {}) {
    auto doc = Parse(text, options);
    return doc.Ok() ? "<parsed>" : doc.error().Message();
}

// Valid escapes decode to their bytes, including an embedded NUL. A surrogate that has no partner
// becomes U+FFFD and the next character is kept. Malformed raw UTF-8 also becomes U+FFFD, so every
// accepted string is valid UTF-8.
TEST(Parse, StringsReadInvalidUtf8AndLoneSurrogatesAsReplacement) {
    struct Case {
        std::string in;
        std::string value;
    };
    const Case cases[] = {
        {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
        {R"("\u0000\u00e9\u20AC")", "\0é€"s},
        {R"("\ud83d\ude00")", "😀"},
        {R"("\ud83d")", "\uFFFD"},
        {R"("\ude00x")", "\uFFFDx"},
        {R"("\ud83d\u0041")", "\uFFFDA"},
        {R"("\ud83d\ud83d\ude00")", "\uFFFD😀"},
        {"\"a\xff"
         "b\"",
         "a\uFFFDb"},
        {"\"\xc0\x80\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
        {"\"é😀\x7f\"", "é😀\x7f"},
    };
    // `ASSERT_TRUE` leaves only this iteration's checks, because `ASSERT_*` returns from the whole
    // test body.
    for (const auto& c : cases) {
        const Document doc = MustParse(c.in);
        ASSERT_TRUE(doc.is_string()) << c.in;
        EXPECT_EQ(doc.get<std::string>(), c.value) << c.in;
    }
    // Member names too.
    const Document doc = MustParse("{\"k\xff\":1}");
    // Member names go through the same repair as string values, so the bad byte in the key is
    // written back as U+FFFD.
    EXPECT_EQ(Write(doc), R"({"k�":1})");
}

// Integers that fit `int64` stay signed, and those up to `uint64` max stay unsigned. Anything
// larger, any fraction or exponent, and `1.0` are read as doubles. Underflow rounds to zero and
// keeps its sign. Long mantissas are scaled by the exponent before rounding, so "1" followed by
// 400 zeros with `e-390` gives 1e10, not out of range.
TEST(Parse, NumbersKeepIntegersAndReadTheRestAsDoubles) {
    const Document doc = MustParse(
        "[0, -0, 9223372036854775807, -9223372036854775808, 9223372036854775808,"
        " 18446744073709551616, -9223372036854775809, 1.0, 1e2, 1E-2, 1e-400, -1e-400, 0." +
        std::string(400, '0') + "1e5, 1" + std::string(400, '0') + "e-390]");
    EXPECT_EQ(Write(doc, kRecordCompact),
              "[0,-0,9223372036854775807,-9223372036854775808,9223372036854775808,"
              "18446744073709552000,-9223372036854776000,1,100,0.01,0,-0,0,10000000000]");
    // Index 4 (9223372036854775808) is `int64` max plus one and fits only as unsigned. Index 5 is
    // past the `uint64` range, so it falls to a double.
    EXPECT_TRUE(doc[0].is_number_integer());
    EXPECT_TRUE(doc[4].is_number_unsigned());
    EXPECT_TRUE(doc[5].is_number_float());
    EXPECT_TRUE(doc[7].is_number_float());
}

// The later duplicate replaces the earlier value and moves to the end, so `{"a":1,"b":2,"a":3}`
// writes as `{"b":2,"a":3}`. With 40 keys and `k3` repeated last, the size stays 40 and `back()`
// is the new value.
TEST(Parse, RepeatedNamesKeepTheLastMemberInTheLastPlace) {
    EXPECT_EQ(Write(MustParse(R"({"a":1,"b":2,"a":3})"), kRecordCompact), R"({"b":2,"a":3})");
    std::string many = "{";
    for (int i = 0; i < 40; ++i)
        many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += R"("k3":"again"})";
    const Document doc = MustParse(many);
    EXPECT_EQ(doc.size(), 40u);
    EXPECT_EQ(doc.back(), "again");
    EXPECT_EQ(doc.count("k3"), 1u);
}

// Offsets are byte positions of the offending character. Input that ends early never carries an
// offset, whichever token it stopped inside.
TEST(Parse, ErrorTextsGiveOffsetAndKind) {
    struct Case {
        std::string in;
        const char* message;
    };
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {" \n\t\r", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {R"("\u12)", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"-", "unexpected end of JSON input"},
        {"1.", "unexpected end of JSON input"},
        {"1e+", "unexpected end of JSON input"},
        {"x", "invalid character at offset 0 looking for beginning of value"},
        {"\xef\xbb\xbf{}", "invalid character at offset 0 looking for beginning of value"},
        {"[1,]", "invalid character at offset 3 looking for beginning of value"},
        {"{1:2}", "invalid character at offset 1 looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character at offset 7 looking for beginning of object key string"},
        {R"({"a" 1})", "invalid character at offset 5 after object key"},
        {R"({"a":1 "b":2})", "invalid character at offset 7 after object key:value pair"},
        {"[1 2]", "invalid character at offset 3 after array element"},
        {"[1}", "invalid character at offset 2 after array element"},
        {"\"a\nb\"", "invalid character at offset 2 in string literal"},
        {R"("\x")", "invalid character at offset 2 in string escape code"},
        {R"("\u12g4")", "invalid character at offset 5 in \\u hexadecimal character escape"},
        {"-a", "invalid character at offset 1 in numeric literal"},
        {"1.e", "invalid character at offset 2 after decimal point in numeric literal"},
        {"1e+x", "invalid character at offset 3 in exponent of numeric literal"},
        {"01", "invalid character at offset 1 after top-level value"},
        {"{} {}", "invalid character at offset 3 after top-level value"},
        {"trux", "invalid character at offset 3 in literal true"},
        {"fals0", "invalid character at offset 4 in literal false"},
        {"nul1", "invalid character at offset 3 in literal null"},
        {"[1e400]", "number out of range at offset 1"},
        {"-1e309", "number out of range at offset 0"},
        {"[0, 1" + std::string(400, '0') + "]", "number out of range at offset 4"},
    };
    // Each message must match exactly, offset included.
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.in), c.message) << c.in;
    // Running out of input is a kind of its own: a reader of a body cut short looks for it.
    for (const auto& c : cases) {
        // Compares by text, so every case in the table also checks its error kind: only the
        // end-of-input messages may carry `kUnexpectedEnd`.
        const bool ended = std::string_view(c.message) == "unexpected end of JSON input";
        EXPECT_EQ(Parse(c.in).error().Is(util::ErrorKind::kUnexpectedEnd), ended) << c.in;
    }
}

// Every input must fail, and its message may hold neither half of the marker. That catches a quote
// that is cut short as well as one that is whole.
TEST(Parse, ErrorTextsNeverQuoteTheInput) {
    // Each document holds a secret right at or just before its fault.
    const std::string inputs[] = {
        R"({"token":"Zq9Xw)",    R"({"token":"Zq9Xw"x})",  "{\"token\":\"Zq9Xw\x01\"}",
        R"({"token":Zq9Xw})",    R"({"token":"Zq9Xw\q"})", R"({"Zq9Xw" "v"})",
        R"({"token":"\uZq9X"})", R"(["Zq9Xw" Zq9Xw])",     R"(Zq9Xw)",
        R"({"token":tZq9Xw})",   R"({"token":1eZq9Xw})",   R"({"Zq9Xw":1e999})",
    };
    for (const auto& in : inputs) {
        const std::string message = ParseError(in);
        EXPECT_NE(message, "<parsed>") << in;
        // Checking each half separately catches a message that quotes only part of the marker.
        EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
        EXPECT_EQ(message.find("Xw"), std::string::npos) << message;
    }
}

// With `max_depth` 3, the fourth opener (the `[` at offset 7 in `[[{"a":[]}]]`) fails, and the
// offset names that opener. The default allows 1000 levels, so the 1001st `[` fails at offset
// 1000.
TEST(Parse, DepthLimit) {
    EXPECT_EQ(Write(MustParse("[[[{}]]]", {.max_depth = 4})), "[[[{}]]]");
    EXPECT_EQ(ParseError(R"([[{"a":[]}]])", {.max_depth = 3}), "exceeded max depth at offset 7");
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_TRUE(Parse(deep).Ok());
    EXPECT_EQ(ParseError("[" + deep + "]"), "exceeded max depth at offset 1000");
    // Far past the limit: the parser does not recurse, so nothing but the limit stops it.
    EXPECT_EQ(ParseError(std::string(1'000'000, '[')), "exceeded max depth at offset 1000");
    // Neither does the writer.
    const std::string deeper = std::string(100'000, '[') + std::string(100'000, ']');
    // The limit is raised here because the default of 1000 would reject this depth.
    EXPECT_EQ(Write(MustParse(deeper, {.max_depth = 100'000})), deeper);
}

// Parsing stops after the first complete value and ignores whatever follows, even unbalanced text.
// The leading value must still be whole and valid.
TEST(Parse, AllowTrailingStopsAfterTheFirstValue) {
    const ParseOptions stream{.allow_trailing = true};
    EXPECT_EQ(Write(MustParse(R"( {"a":1} trailing "garbage)", stream)), R"({"a":1})");
    EXPECT_EQ(Write(MustParse("12x", stream)), "12");
    EXPECT_EQ(Write(MustParse("null{", stream)), "null");
    EXPECT_EQ(ParseError("", stream), "unexpected end of JSON input");
    EXPECT_EQ(ParseError("{\"a\":", stream), "unexpected end of JSON input");
    EXPECT_EQ(ParseError("x{}", stream),
              "invalid character at offset 0 looking for beginning of value");
}

}  // namespace
}  // namespace json
