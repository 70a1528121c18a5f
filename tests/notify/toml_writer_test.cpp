// The TOML form of config.toml, written from toml++'s parse tree.
#include "notify/toml_writer.hpp"

#include <gtest/gtest.h>

namespace {

// Parses, then encodes. A parse failure is reported and gives an empty string.
std::string reformat(std::string_view text) {
    auto document = notify::parseToml(text);
    EXPECT_TRUE(document) << (document ? "" : document.error().message());
    return document ? notify::encodeToml(*document) : "";
}

// Plain keys come first and tables after, each group sorted by key. Each nesting level is indented
// two more spaces. A blank line comes before top-level tables and before each array-of-tables
// element, and an element's sub-tables follow its own keys.
TEST(TomlWriter, PlainKeysFirstThenTablesEachSorted) {
    EXPECT_EQ(reformat(R"(top = 1
[zeta]
b = 2
a = 1
[zeta.inner]
deep = true
[alpha]
x = "y"

[[alpha.list]]
n = 1
[[alpha.list]]
n = 2
[alpha.list.sub]
k = "v"
)"),
              R"(top = 1

[alpha]
  x = "y"

  [[alpha.list]]
    n = 1

  [[alpha.list]]
    n = 2
    [alpha.list.sub]
      k = "v"

[zeta]
  a = 1
  b = 2
  [zeta.inner]
    deep = true
)");
}

TEST(TomlWriter, ValuesKeepTheirKinds) {
    EXPECT_EQ(reformat(R"(
s = "quote \" backslash \\ tab \t nl \n bell \u0007 del \u007F é"
i = -17
h = 0xff
f = [1.0, 2.5, -0.0, 1e300, 5e-324, 0.1, inf, -inf, nan]
b = [true, false]
d = 2024-02-29
t = 23:59:59.123
dt = 2024-02-29T23:59:59
odt = [2024-02-29T23:59:59Z, 2024-02-29T23:59:59.000001+05:30, 1999-12-31T23:00:00-08:00]
e = []
"quoted key" = 1
"" = 2
"ключ" = 3
bare-key_1 = 4
mixed = [1, "two", [3], {a = 1}]
inline = {b = 1, a = {c = []}}
)"),
              R"("" = 2
b = [true, false]
bare-key_1 = 4
d = 2024-02-29
dt = 2024-02-29T23:59:59
e = []
f = [1.0, 2.5, -0.0, 1e+300, 5e-324, 0.1, inf, -inf, nan]
h = 255
i = -17
mixed = [1, "two", [3], {a = 1}]
odt = [2024-02-29T23:59:59Z, 2024-02-29T23:59:59.000001+05:30, 1999-12-31T23:00:00-08:00]
"quoted key" = 1
s = "quote \" backslash \\ tab \t nl \n bell \u0007 del \u007f é"
t = 23:59:59.123
"ключ" = 3

[inline]
  b = 1
  [inline.a]
    c = []
)");
}

// An array whose every element is a table becomes an array of tables, and this applies at every
// depth. An array that mixes an inner array with a table stays inline.
TEST(TomlWriter, ArraysOfTablesInsideInlineValuesStayInline) {
    EXPECT_EQ(reformat("x = [{a = 1, t = {u = 2}}, {b = [{c = 3}]}]\n"),
              "[[x]]\n  a = 1\n  [x.t]\n    u = 2\n\n[[x]]\n\n  [[x.b]]\n    c = 3\n");
    EXPECT_EQ(reformat("y = [[{a = 1}], {b = 2}]\n"), "y = [[{a = 1}], {b = 2}]\n");
}

// Quoted dotted names, escaped quotes in keys, literal strings, empty array-of-tables elements and
// offset datetimes all survive the round trip.
TEST(TomlWriter, OutputParsesBackToTheSameDocument) {
    const char* text = R"(
a = 1
[t."dotted.name".x]
"with \"quote\"" = ["é", 'lit\eral']
[[arr]]
[[arr]]
k = 1979-05-27T07:32:00.5-07:00
)";
    auto document = notify::parseToml(text);
    ASSERT_TRUE(document);
    auto again = notify::parseToml(notify::encodeToml(*document));
    ASSERT_TRUE(again) << again.error().message() << "\n" << notify::encodeToml(*document);
    EXPECT_EQ(*again, *document);
}

// A syntax error's message includes "(line ". A repeated key and invalid UTF-8 in a string are
// both rejected.
TEST(TomlWriter, ParseErrorsNameTheirPlace) {
    auto document = notify::parseToml("a = 1\nb = [1,\n");
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().message().find("(line "), std::string::npos)
        << document.error().message();
    EXPECT_FALSE(notify::parseToml("a = 1\na = 2\n"));
    EXPECT_FALSE(notify::parseToml("s = \"\xff\"\n"));
}

}  // namespace
