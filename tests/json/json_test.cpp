/*
 * Tests the json library through its public calls: Quote, FormatNumber and Write for output, Parse
 * for input, and ReadRecord for binding members to variables. The default Write options sort keys
 * and print every number through a double, while the record options keep insertion order and exact
 * integers, and both kinds of output are checked. Parse failures are compared by their full
 * message texts, which carry a byte offset and a kind but never any input. ReadRecord tests pass
 * each field a pointer, or a callback for nested records, lists and maps, and check both the
 * values read and the error texts. MustParse and ParseError wrap Parse so that each case is a
 * single line.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;

// sort_keys false keeps members in insertion order, and float64_numbers false prints integers
// exactly. indent 2 gives one member per line, while -1 gives compact output.
const WriteOptions kRecordIndented{.indent = 2, .sort_keys = false, .float64_numbers = false};
const WriteOptions kRecordCompact{.indent = -1, .sort_keys = false, .float64_numbers = false};

// A parse failure marks the test failed but still returns an empty Document, so the remaining
// checks run instead of crashing.
Document MustParse(std::string_view text, ParseOptions options = {}) {
    auto doc = Parse(text, options);
    EXPECT_TRUE(doc.ok()) << doc.error().message();
    return doc.ok() ? std::move(doc).value() : Document();
}

// "<parsed>" marks success; no error message equals it.
std::string ParseError(std::string_view text, ParseOptions options = {}) {
    auto doc = Parse(text, options);
    return doc.ok() ? "<parsed>" : doc.error().message();
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(Quote, EscapesEveryClassOfByte) {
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
    // The expected output goes into the failure message, so a failing case can be told apart from
    // the others.
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

TEST(FormatNumber, EcmaScriptForms) {
    struct Case {
        double in;
        const char* out;
    };
    // ECMAScript Number-to-String: the shortest digits that read back the same, in plain decimal
    // from 1e-6 up to below 1e21 and with an exponent outside that range. 2^64 prints as
    // 18446744073709552000, 1e-7 as "1e-7", and NaN and both infinities as null.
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

TEST(Write, GenericMapsSortKeysAndWriteFloat64Numbers) {
    const Document doc =
        MustParse(R"({"b":[1,1.0,1e2,-5,123456789012345678901234,18446744073709551615,1e-7],)"
                  R"("a":{"z":true,"\u00e9":null,"A":false},"":"",)"
                  R"("e":{},"d":[]})");
    // Keys are sorted by their bytes: "" first, then "A" < "z" < "é", since é's first UTF-8 byte
    // is above 'z'. Every number goes through a double: 1.0 becomes 1, 1e2 becomes 100, and
    // 18446744073709551615 becomes 18446744073709552000.
    EXPECT_EQ(Write(doc), R"({"":"","a":{"A":false,"z":true,"é":null},"b":[1,1,100,-5,)"
                          R"(1.2345678901234569e+23,18446744073709552000,1e-7],"d":[],"e":{}})");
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
    // Empty containers stay on one line even when indenting.
    EXPECT_EQ(Write(Document::object(), {.indent = 2}), "{}");
    EXPECT_EQ(Write(Document::array(), {.indent = 2}), "[]");
    EXPECT_EQ(Write(Document("<x>")), R"("\u003cx\u003e")");
}

// Members are written in the order they were inserted. An int64 is printed exactly: the minimum,
// -9223372036854775808, would print as -9223372036854776000 through a double.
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
    const Document event = {{"type", "x&y"},
                            {"timestamp", std::int64_t{1735689600123}},
                            {"min", std::numeric_limits<std::int64_t>::min()},
                            {"ratio", 0.5}};
    EXPECT_EQ(Write(event, kRecordCompact),
              R"({"type":"x\u0026y","timestamp":1735689600123,"min":-9223372036854775808,)"
              R"("ratio":0.5})");
}

// ---------------------------------------------------------------------------------------
// Parsing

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
    for (const auto& c : cases) {
        const Document doc = MustParse(c.in);
        ASSERT_TRUE(doc.is_string()) << c.in;
        EXPECT_EQ(doc.get<std::string>(), c.value) << c.in;
    }
    // Member names too.
    const Document doc = MustParse("{\"k\xff\":1}");
    // The repaired key is written as the raw UTF-8 of U+FFFD, not as an escape.
    EXPECT_EQ(Write(doc), R"({"k�":1})");
}

// Integers that fit int64 stay signed. 9223372036854775808 is stored unsigned (doc[4]). Anything
// past uint64 or below int64 min, and any number with a fraction or exponent, becomes a double,
// even 1.0 (doc[7]). Underflow such as 1e-400 reads as 0 or -0 instead of failing. Long mantissas
// combine with their exponents: "1" followed by 400 zeros with e-390 is 1e400 × 1e-390 = 1e10,
// printed as 10000000000.
TEST(Parse, NumbersKeepIntegersAndReadTheRestAsDoubles) {
    const Document doc = MustParse(
        "[0, -0, 9223372036854775807, -9223372036854775808, 9223372036854775808,"
        " 18446744073709551616, -9223372036854775809, 1.0, 1e2, 1E-2, 1e-400, -1e-400, 0." +
        std::string(400, '0') + "1e5, 1" + std::string(400, '0') + "e-390]");
    EXPECT_EQ(Write(doc, kRecordCompact),
              "[0,-0,9223372036854775807,-9223372036854775808,9223372036854775808,"
              "18446744073709552000,-9223372036854776000,1,100,0.01,0,-0,0,10000000000]");
    EXPECT_TRUE(doc[0].is_number_integer());
    EXPECT_TRUE(doc[4].is_number_unsigned());
    EXPECT_TRUE(doc[5].is_number_float());
    EXPECT_TRUE(doc[7].is_number_float());
}

// The last value wins and takes the position of the last occurrence: {"a":1,"b":2,"a":3} becomes
// {"b":2,"a":3}. With 40 members the count stays 40 and k3 moves to the end.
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

// The offset is the 0-based byte position of the offending character, and input that ends early
// gives "unexpected end" with no offset. In "[1,]" offset 3 is the "]". In "01" the number ends
// after "0", so the "1" at offset 1 counts as trailing. A UTF-8 byte order mark is rejected at
// offset 0. An out-of-range number reports where it starts, at offset 4 in "[0, 1000…]".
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
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.in), c.message) << c.in;
}

// Both halves of the secret are searched, so even a partial quotation of the input fails the test.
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
        EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
        EXPECT_EQ(message.find("Xw"), std::string::npos) << message;
    }
}

// max_depth counts nested arrays and objects: "[[[{}]]]" is depth 4 and passes a limit of 4. With
// a limit of 3, the "[" at offset 7, the fourth opener, fails. Under the default, 1000 brackets
// parse, and the 1001st "[", at offset 1000, fails.
TEST(Parse, DepthLimit) {
    EXPECT_EQ(Write(MustParse("[[[{}]]]", {.max_depth = 4})), "[[[{}]]]");
    EXPECT_EQ(ParseError(R"([[{"a":[]}]])", {.max_depth = 3}), "exceeded max depth at offset 7");
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_TRUE(Parse(deep).ok());
    EXPECT_EQ(ParseError("[" + deep + "]"), "exceeded max depth at offset 1000");
    // Far past the limit: the parser does not recurse, so nothing but the limit stops it.
    EXPECT_EQ(ParseError(std::string(1'000'000, '[')), "exceeded max depth at offset 1000");
    // Neither does the writer.
    const std::string deeper = std::string(100'000, '[') + std::string(100'000, ']');
    // The writer prints 100,000 levels unchanged once the parser's limit is raised to allow them.
    EXPECT_EQ(Write(MustParse(deeper, {.max_depth = 100'000})), deeper);
}

TEST(Parse, AllowTrailingStopsAfterTheFirstValue) {
    // Only the first value has to be complete and valid; anything after it is ignored, even text
    // that is not JSON. "12x" ends its number at "x".
    const ParseOptions stream{.allow_trailing = true};
    EXPECT_EQ(Write(MustParse(R"( {"a":1} trailing "garbage)", stream)), R"({"a":1})");
    EXPECT_EQ(Write(MustParse("12x", stream)), "12");
    EXPECT_EQ(Write(MustParse("null{", stream)), "null");
    EXPECT_EQ(ParseError("", stream), "unexpected end of JSON input");
    EXPECT_EQ(ParseError("{\"a\":", stream), "unexpected end of JSON input");
    EXPECT_EQ(ParseError("x{}", stream),
              "invalid character at offset 0 looking for beginning of value");
}

// ---------------------------------------------------------------------------------------
// Reading records

struct Sample {
    // Each default differs from every test input, so a field left untouched is easy to see.
    std::string name = "unset";
    std::int64_t port = 22;
    bool online = false;
    double ratio = 0;
    Document extra = "kept";
    std::vector<std::string> ips{"old"};
};

// The JSON name "ssh_port" is bound to port, so a member named "port" is ignored.
util::Status ReadSample(std::string_view text, Sample& s) {
    auto doc = Parse(text);
    if (!doc) return doc.error();
    return ReadRecord(*doc, {{"name", &s.name},
                             {"ssh_port", &s.port},
                             {"online", &s.online},
                             {"ratio", &s.ratio},
                             {"extra", &s.extra},
                             {"ips", &s.ips}});
}

TEST(ReadRecord, MatchesNamesExactlyOrByCaseFolding) {
    struct Case {
        const char* in;
        std::string name;
        std::int64_t port;
    };
    // Members are read in document order and each match overwrites the last, so the last matching
    // member wins. Parse has already moved a repeated name to its last place:
    // {"name":"x","NAME":"z","name":"y"} is read as NAME:z then name:y, which gives "y". A null
    // value leaves the field as it was, and a null document leaves every field.
    const Case cases[] = {
        {R"({"NAME":"a","Ssh_Port":7})", "a", 7},
        {R"({"name":"x","NAME":"y"})", "y", 22},
        {R"({"NAME":"y","name":"x"})", "x", 22},
        {R"({"name":"x","name":"y","NAME":"z"})", "z", 22},
        {R"({"name":"x","NAME":"z","name":"y"})", "y", 22},
        // Runes that fold onto ASCII letters: long s, Kelvin sign, dotted and dotless i.
        {R"({"\u017fsh_port":5})", "unset", 5},
        {R"({"nam\u00e9":"no","name ":"no"," name":"no","nameX":"no"})", "unset", 22},
        {R"({"unknown":[1,{"name":"deep"}],"port":9})", "unset", 22},
        {R"({"name":null,"ssh_port":null,"extra":null,"ips":null})", "unset", 22},
        {"null", "unset", 22},
        {"{}", "unset", 22},
    };
    for (const auto& c : cases) {
        Sample s;
        const auto status = ReadSample(c.in, s);
        ASSERT_TRUE(status.ok()) << c.in << ": " << status.error().message();
        EXPECT_EQ(s.name, c.name) << c.in;
        EXPECT_EQ(s.port, c.port) << c.in;
        EXPECT_EQ(s.extra, "kept") << c.in;
        EXPECT_EQ(s.ips, std::vector<std::string>{"old"}) << c.in;
    }
}

TEST(ReadRecord, FoldsTheRunesThatFoldOntoAsciiLetters) {
    std::string kind, ip, other;
    const Document doc = MustParse(
        R"({"\u212aind":"kelvin","\u0131P":"dotless","\u0130p":"dotted","\u00efp":"no"})");
    ASSERT_TRUE(ReadRecord(doc, {{"kind", &kind}, {"ip", &ip}}).ok());
    EXPECT_EQ(kind, "kelvin");
    EXPECT_EQ(ip, "dotted");
}

// A double field takes the integer 3, a Document field takes any value, and a null inside a string
// list becomes "".
TEST(ReadRecord, ReadsEachFieldType) {
    Sample s;
    ASSERT_TRUE(ReadSample(R"({"name":"n","ssh_port":-1,"online":true,"ratio":3,)"
                           R"("extra":{"b":[1]},"ips":["100.64.0.1",null,"fd7a::1"]})",
                           s)
                    .ok());
    EXPECT_EQ(s.name, "n");
    EXPECT_EQ(s.port, -1);
    EXPECT_TRUE(s.online);
    EXPECT_EQ(s.ratio, 3.0);
    EXPECT_EQ(Write(s.extra), R"({"b":[1]})");
    EXPECT_EQ(s.ips, (std::vector<std::string>{"100.64.0.1", "", "fd7a::1"}));
}

TEST(ReadRecord, IntegerLimits) {
    struct Case {
        const char* in;
        std::int64_t port;
        const char* error;
    };
    // Integer fields take only JSON integers that fit int64; 1.0 and 1e2 fail because they parse
    // as doubles, and a failed read leaves the field at 22. In the message, 9223372036854775808
    // keeps its exact unsigned form, while -9223372036854775809, read as a double, appears as
    // -9.223372036854776e+18.
    const Case cases[] = {
        {R"({"ssh_port":9223372036854775807})", std::numeric_limits<std::int64_t>::max(), ""},
        {R"({"ssh_port":-9223372036854775808})", std::numeric_limits<std::int64_t>::min(), ""},
        {R"({"ssh_port":-0})", 0, ""},
        {R"({"ssh_port":0})", 0, ""},
        {R"({"ssh_port":9223372036854775808})", 22,
         "cannot read number 9223372036854775808 into integer field ssh_port"},
        {R"({"ssh_port":-9223372036854775809})", 22,
         "cannot read number -9.223372036854776e+18 into integer field ssh_port"},
        {R"({"ssh_port":123456789012345678901234})", 22,
         "cannot read number 1.2345678901234569e+23 into integer field ssh_port"},
        {R"({"ssh_port":1.5})", 22, "cannot read number 1.5 into integer field ssh_port"},
        {R"({"ssh_port":1.0})", 22, "cannot read number 1 into integer field ssh_port"},
        {R"({"ssh_port":1e2})", 22, "cannot read number 100 into integer field ssh_port"},
        {R"({"ssh_port":"22"})", 22, "cannot read string into integer field ssh_port"},
        {R"({"ssh_port":true})", 22, "cannot read bool into integer field ssh_port"},
    };
    for (const auto& c : cases) {
        Sample s;
        const auto status = ReadSample(c.in, s);
        EXPECT_EQ(status.ok() ? "" : status.error().message(), c.error) << c.in;
        EXPECT_EQ(s.port, c.port) << c.in;
    }
}

TEST(ReadRecord, WrongTypesFailTheRead) {
    struct Case {
        const char* in;
        const char* error;
    };
    // The messages name the JSON kind and the field's kind, and never the value. A top-level value
    // that is neither an object nor null fails as "into record".
    const Case cases[] = {
        {R"({"name":5})", "cannot read number into string field name"},
        {R"({"name":{"v":"Zq9Xw"}})", "cannot read object into string field name"},
        {R"({"online":"Zq9Xw"})", "cannot read string into boolean field online"},
        {R"({"ratio":"1"})", "cannot read string into number field ratio"},
        {R"({"ips":"Zq9Xw"})", "cannot read string into list field ips"},
        {R"({"ips":["a",7]})", "cannot read number into string list field ips"},
        {"[]", "cannot read array into record"},
        {R"("Zq9Xw")", "cannot read string into record"},
        {"5", "cannot read number into record"},
        {"false", "cannot read bool into record"},
    };
    for (const auto& c : cases) {
        Sample s;
        const auto status = ReadSample(c.in, s);
        ASSERT_FALSE(status.ok()) << c.in;
        EXPECT_EQ(status.error().message(), c.error) << c.in;
    }
}

TEST(ReadRecord, NestedRecordsListsAndMaps) {
    struct File {
        std::string platform;
        std::int64_t size = 0;
    };
    struct Manifest {
        std::string token;
        std::vector<File> files;
        std::vector<std::pair<std::string, std::string>> peers;
    };
    // Field::Record, List and Map hand the matched value to a callback, whose status becomes the
    // result of the read. Their names fold too: "AUTH", "Token" and "peer" all match.
    auto read = [](std::string_view text, Manifest& m) -> util::Status {
        auto doc = Parse(text);
        if (!doc) return doc.error();
        return ReadRecord(
            *doc,
            {Field::Record("auth",
                           [&](const Document& auth) {
                               return ReadRecord(auth, {{"token", &m.token}});
                           }),
             Field::List(
                 "files",
                 [&](const Document& item) {
                     File f;
                     auto status = ReadRecord(item, {{"platform", &f.platform}, {"size", &f.size}});
                     if (status) m.files.push_back(f);
                     return status;
                 }),
             Field::Map("Peer", [&](const std::string& key, const Document& peer) {
                 std::string os;
                 auto status = ReadRecord(peer, {{"OS", &os}});
                 if (status) m.peers.emplace_back(key, os);
                 return status;
             })});
    };

    Manifest m;
    // The null element still reaches the List callback, and ReadRecord on null succeeds, so a
    // default File is added. Map visits keys in document order (n2 before n1), and "os" matches
    // "OS" by folding.
    ASSERT_TRUE(read(R"({"AUTH":{"Token":"t"},"files":[{"platform":"linux","size":3},null],)"
                     R"("peer":{"n2":{"OS":"android"},"n1":{"os":"linux"}}})",
                     m)
                    .ok());
    EXPECT_EQ(m.token, "t");
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].platform, "linux");
    EXPECT_EQ(m.files[0].size, 3);
    EXPECT_EQ(m.files[1].platform, "");
    EXPECT_EQ(m.peers, (std::vector<std::pair<std::string, std::string>>{{"n2", "android"},
                                                                         {"n1", "linux"}}));

    struct Case {
        const char* in;
        const char* error;
    };
    // A nested failure reports only the innermost field name (token, size, OS), with no path to
    // it.
    const Case cases[] = {
        {R"({"auth":"Zq9Xw"})", "cannot read string into object field auth"},
        {R"({"auth":[]})", "cannot read array into object field auth"},
        {R"({"auth":{"token":7}})", "cannot read number into string field token"},
        {R"({"files":{}})", "cannot read object into list field files"},
        {R"({"files":["Zq9Xw"]})", "cannot read string into record"},
        {R"({"files":[{"size":"1"}]})", "cannot read string into integer field size"},
        {R"({"Peer":[]})", "cannot read array into object field Peer"},
        {R"({"Peer":{"n":{"OS":false}}})", "cannot read bool into string field OS"},
    };
    for (const auto& c : cases) {
        Manifest bad;
        const auto status = read(c.in, bad);
        ASSERT_FALSE(status.ok()) << c.in;
        EXPECT_EQ(status.error().message(), c.error) << c.in;
    }
}

// An exception thrown in a callback is caught and turned into a general status that quotes neither
// the key nor the input.
TEST(ReadRecord, ExceptionsFromCallbacksStayInside) {
    const Document doc = MustParse(R"({"a":{"Zq9Xw":1}})");
    const auto status = ReadRecord(doc, {Field::Record("a", [](const Document& a) -> util::Status {
                                       (void)a.at("missing");  // throws out_of_range
                                       return util::Ok();
                                   })});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "failed to read record");
}

// ---------------------------------------------------------------------------------------
// Round trip

TEST(RoundTrip, WrittenDocumentsReadBackTheSame) {
    // The inputs cover -0.0, both exponent forms, U+2028, invalid bytes and a lone surrogate.
    // These are repaired to U+FFFD on the first parse and stay the same after that, so one write,
    // parse and write cycle reaches a fixed text in both output modes.
    const char* inputs[] = {
        R"({"z":[1,2.5,-0.0,1e-7,1e21,"<&>\u2028"],"a":{"x":null,"y":true}})",
        "\"\xff\xfe\\ud800\"",
        R"([[[]],{},[{}],""])",
    };
    for (const char* in : inputs) {
        const std::string once = Write(MustParse(in), {.indent = 2});
        EXPECT_EQ(Write(MustParse(once), {.indent = 2}), once) << in;
        const std::string exact = Write(MustParse(in), kRecordCompact);
        EXPECT_EQ(Write(MustParse(exact), kRecordCompact), exact) << in;
    }
}

}  // namespace
}  // namespace json
