/*
 * Tests the JSON writer's string escaping, number formatting, member ordering and indentation, and
 * that its output reads back unchanged. Each test builds a Document by hand or parses one with
 * MustParse, then compares the text from Write or FormatNumber with exact expected text.
 * Table-driven cases print the expected text when they fail, so the failing row can be found.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json_test_util.hpp"

namespace json {
namespace {

using namespace std::string_literals;

TEST(WriteString, EscapesEveryClassOfByte) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", R"("plain text")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x00\x01\x0b\x1f"s, R"("\u0000\u0001\u000b\u001f")"},
        {"\x7f ~", "\"\x7f ~\""},
        {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
        {"é € 😀 \uFFFD", "\"é € 😀 \uFFFD\""},
        // Each byte outside valid UTF-8 on its own: lone lead and continuation bytes, overlong
        // forms, surrogates, code points past U+10FFFF, sequences cut short.
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\x80", R"("\ufffd")"},
        {"\xc0\x80", R"("\ufffd\ufffd")"},
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xe2\x82x\xe2\x82", R"("\ufffd\ufffdx\ufffd\ufffd")"},
        {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
        {"\xe2\x80", R"("\ufffd\ufffd")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Write(Document(c.in)), c.out) << c.out;
}

// Plain decimal is used down to 0.000001 and below 1e21, and exponent form outside that range, as
// 1e-7 and 1e+21 show. Digits are the shortest that read back, padded with zeros: 2^64 prints as
// 18446744073709552000. NaN and the infinities become null.
TEST(FormatNumber, EcmaScriptForms) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {1, "1"},
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.234e-7, "1.234e-7"},
        {1e-10, "1e-10"},
        {1e20, "100000000000000000000"},
        {18446744073709551616.0, "18446744073709552000"},
        {123456.789, "123456.789"},
        {-0.00123, "-0.00123"},
        {999999999999999900000.0, "999999999999999900000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {123456789012345678901234.0, "1.2345678901234569e+23"},
        {9223372036854775807.0, "9223372036854776000"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.out) << c.out;
}

// Parsed objects come out with keys in byte order: "" sorts first, and "é" sorts after "z" because
// its UTF-8 lead byte is above 'z'. Every number passes through double, so 1.0 prints as 1, 1e2 as
// 100, and 18446744073709551615 as 18446744073709552000.
TEST(Write, GenericMapsSortKeysAndWriteFloat64Numbers) {
    const Document doc =
        MustParse(R"({"b":[1,1.0,1e2,-5,123456789012345678901234,18446744073709551615,1e-7],)"
                  R"("a":{"z":true,"\u00e9":null,"A":false},"":"",)"
                  R"("e":{},"d":[]})");
    EXPECT_EQ(Write(doc), R"({"":"","a":{"A":false,"z":true,"é":null},"b":[1,1,100,-5,)"
                          R"(1.2345678901234569e+23,18446744073709552000,1e-7],"d":[],"e":{}})");
    // With an indent, each member sits on its own line after ": ". Empty containers still print
    // inline as [] and {}.
    EXPECT_EQ(Write(doc, {.indent = 2}),
              "{\n"
              "  \"\": \"\",\n"
              "  \"a\": {\n"
              "    \"A\": false,\n"
              "    \"z\": true,\n"
              "    \"é\": null\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n    1,\n    100,\n    -5,\n    1.2345678901234569e+23,\n"
              "    18446744073709552000,\n    1e-7\n"
              "  ],\n"
              "  \"d\": [],\n"
              "  \"e\": {}\n"
              "}");
    // An empty container at the top level is not split across lines either.
    EXPECT_EQ(Write(Document::object(), {.indent = 2}), "{}");
    EXPECT_EQ(Write(Document::array(), {.indent = 2}), "[]");
    EXPECT_EQ(Write(Document("<x>")), R"("\u003cx\u003e")");
}

// Objects filled by assignment or initializer lists keep their insertion order under the record
// options. Their integers print exactly.
TEST(Write, RecordsKeepFieldOrderAndExactIntegers) {
    Document config = Document::object();
    config["version"] = "2.0";
    config["auth"] = {{"token", ""}, {"email", ""}, {"login_at", ""}};
    config["pc_info"] = {{"hostname", "localhost"}, {"ssh_port", 22}, {"ssh_username", "root"}};
    EXPECT_EQ(Write(config, kRecordIndented),
              "{\n"
              "  \"version\": \"2.0\",\n"
              "  \"auth\": {\n"
              "    \"token\": \"\",\n"
              "    \"email\": \"\",\n"
              "    \"login_at\": \"\"\n"
              "  },\n"
              "  \"pc_info\": {\n"
              "    \"hostname\": \"localhost\",\n"
              "    \"ssh_port\": 22,\n"
              "    \"ssh_username\": \"root\"\n"
              "  }\n"
              "}");
    // The int64 minimum must print all its digits; through double it would come out as
    // -9223372036854776000, like the int64 maximum in FormatNumber's cases.
    const Document event = {{"type", "x&y"},
                            {"timestamp", std::int64_t{1735689600123}},
                            {"min", std::numeric_limits<std::int64_t>::min()},
                            {"ratio", 0.5}};
    EXPECT_EQ(Write(event, kRecordCompact),
              R"({"type":"x\u0026y","timestamp":1735689600123,"min":-9223372036854775808,)"
              R"("ratio":0.5})");
}

// ---------------------------------------------------------------------------------------
// Round trip

TEST(RoundTrip, WrittenDocumentsReadBackTheSame) {
    // Inputs include invalid bytes and a lone surrogate escape. These need not survive the first
    // write unchanged, but they must not change on any later write.
    const char* inputs[] = {
        R"({"z":[1,2.5,-0.0,1e-7,1e21,"<&>\u2028"],"a":{"x":null,"y":true}})",
        "\"\xff\xfe\\ud800\"",
        R"([[[]],{},[{}],""])",
    };
    for (const char* in : inputs) {
        const std::string once = Write(MustParse(in), {.indent = 2});
        // The check is that writing reaches a fixed point, not that the output equals the input.
        // For example, -0.0 and 1e21 must print as text that parses back to the same value.
        EXPECT_EQ(Write(MustParse(once), {.indent = 2}), once) << in;
        const std::string exact = Write(MustParse(in), kRecordCompact);
        EXPECT_EQ(Write(MustParse(exact), kRecordCompact), exact) << in;
    }
}

}  // namespace
}  // namespace json
