// The TOML form of config.toml, written from toml++'s parse tree.
#include "toml/toml.hpp"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Parses and then re-encodes, so each writer check compares output layout; on a parse error it
// records a failure and returns "".
std::string Reformat(std::string_view text) {
    auto document = tomldoc::ParseToml(text);
    EXPECT_TRUE(document) << (document ? "" : document.error().Message());
    return document ? tomldoc::EncodeToml(*document) : "";
}

// Within each table, plain keys come first and sub-tables after, each group sorted by key. Each
// nesting level indents by two spaces. A blank line precedes top-level tables and each [[ ]]
// entry, but not nested table headers.
TEST(TomlWriter, PlainKeysFirstThenTablesEachSorted) {
    EXPECT_EQ(Reformat(R"(top = 1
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
    EXPECT_EQ(Reformat(R"(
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

TEST(TomlWriter, ArraysOfTablesInsideInlineValuesStayInline) {
    // An array made only of tables becomes [[x]] sections, and so does such an array nested inside
    // one of them; empty entries still get their header.
    EXPECT_EQ(Reformat("x = [{a = 1, t = {u = 2}}, {b = [{c = 3}]}]\n"),
              "[[x]]\n  a = 1\n  [x.t]\n    u = 2\n\n[[x]]\n\n  [[x.b]]\n    c = 3\n");
    // An array holding another array is written inline whole, including the tables inside it.
    EXPECT_EQ(Reformat("y = [[{a = 1}], {b = 2}]\n"), "y = [[{a = 1}], {b = 2}]\n");
}

TEST(TomlWriter, OutputParsesBackToTheSameDocument) {
    const char* text = R"(
a = 1
[t."dotted.name".x]
"with \"quote\"" = ["é", 'lit\eral']
[[arr]]
[[arr]]
k = 1979-05-27T07:32:00.5-07:00
)";
    auto document = tomldoc::ParseToml(text);
    ASSERT_TRUE(document);
    auto again = tomldoc::ParseToml(tomldoc::EncodeToml(*document));
    ASSERT_TRUE(again) << again.error().Message() << "\n" << tomldoc::EncodeToml(*document);
    // Equality after the round trip covers quoted and dotted header parts, a literal string with a
    // backslash, empty [[arr]] entries and an offset date-time with a fraction.
    EXPECT_EQ(*again, *document);
}

TEST(TomlWriter, ParseErrorsNameTheirPlace) {
    auto document = tomldoc::ParseToml("a = 1\nb = [1,\n");
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().Message().find("(line "), std::string::npos)
        << document.error().Message();
    // A duplicate key and a stray 0xFF byte inside a string are both refused.
    EXPECT_FALSE(tomldoc::ParseToml("a = 1\na = 2\n"));
    EXPECT_FALSE(tomldoc::ParseToml("s = \"\xff\"\n"));
}

// Editors on some systems start files with a byte-order mark; one holding nothing else made
// the TOML library run into undefined behaviour.
TEST(TomlWriter, AByteOrderMarkIsNoContent) {
    // A byte-order mark on its own reads as an empty document, and before content it is dropped
    // from the output.
    auto empty = tomldoc::ParseToml("\xEF\xBB\xBF");
    ASSERT_TRUE(empty) << empty.error().Message();
    EXPECT_TRUE(empty->empty());
    auto document = tomldoc::ParseToml("\xEF\xBB\xBFmodel = \"o3\"\n");
    ASSERT_TRUE(document) << document.error().Message();
    EXPECT_EQ(tomldoc::EncodeToml(*document), "model = \"o3\"\n");
}

// Characters beyond ASCII belong in strings and comments only; elsewhere the TOML library
// ran into undefined behaviour on them, so they are refused before it sees them.
TEST(TomlWriter, CharactersBeyondAsciiOnlyInStringsAndComments) {
    for (const char* text :
         {"# caf\u00e9\n", "a = 'caf\u00e9'\n", "a = \"caf\u00e9\"\n", "\"caf\u00e9\" = 1\n",
          "a = \"\"\"\ncaf\u00e9\"\"\"\n", "a = '''x\n'caf\u00e9'''\n"}) {
        auto document = tomldoc::ParseToml(text);
        EXPECT_TRUE(document) << text << ": " << document.error().Message();
    }
    const std::pair<const char*, const char*> refused[] = {
        {"\u014a", "(line 1, column 1)"},
        {"a = 1\ncaf\u00e9 = 1\n", "(line 2, column 4)"},
        {"a = \"x\" \u00e9\n", "(line 1, column 9)"},
        {"[\u00e9]\n", "(line 1, column 2)"},
    };
    for (const auto& [text, where] : refused) {
        auto document = tomldoc::ParseToml(text);
        ASSERT_FALSE(document) << text;
        EXPECT_EQ(document.error().Message(),
                  std::string("toml: character beyond ASCII outside a string or comment ") + where);
    }
}

// After an invalid value the TOML library scans ahead for white space, into what lexically
// is a string; code points its white-space table has no entry for took it into undefined
// behaviour there (the sanitizer build stops on it).
TEST(TomlWriter, InvalidValuesBeforeCharactersBeyondAsciiAreErrors) {
    // Each text puts an invalid value before a string of non-ASCII characters; all of them must
    // come back as errors.
    for (const char* text : {"-=-\"\uFEFE\"\"\t\x01T", "a = -\"\u00A1\"", "a = x\"\u3000\u2E8E\"",
                             "a = +'\u0499'", "a = 1_\"\uFF1F\""}) {
        EXPECT_FALSE(tomldoc::ParseToml(text)) << text;
    }
}

// Puts separator only between parts: Repeat("k", 3, ".") gives "k.k.k".
std::string Repeat(std::string_view part, int times, std::string_view separator = "") {
    std::string out;
    for (int i = 0; i < times; ++i) {
        if (i != 0) out += separator;
        out += part;
    }
    return out;
}

std::string ParseError(std::string_view text) {
    auto parsed = tomldoc::ParseToml(text);
    // Returns "" on success, so callers can compare error text directly.
    return parsed ? "" : parsed.error().Message();
}

// Every level counts: dotted keys, table headers, arrays and inline tables, and the header's
// levels under the keys of its table. Up to 128 levels parse, beyond that nothing is parsed.
TEST(TomlDepth, DeepDocumentsAreRefusedBeforeParsing) {
    const std::string k_too_deep = "toml: nesting too deep";
    struct Case {
        std::string name;
        std::string text;
        bool refused;
    };
    // 150000 levels, far past the limit, must be refused before parsing begins.
    const std::string deep = Repeat("k", 150000, ".");
    // Brackets, braces and dots inside comments, quoted keys and strings add no levels. The
    // 120-part header plus key y comes to 121 levels, which stays under 128.
    const std::string quoted_levels =
        "# " + Repeat("[", 300) + "\n\"" + Repeat("a.", 300) + "\" = '" + Repeat("{", 300) +
        "'\nm = \"\"\"\n" + Repeat("[", 300) + "\\\"\"\"\"\"\nl = '''" + Repeat("[", 300) +
        "'''\n[" + Repeat("x", 120, ".") + "]\ny = \"[[[\"\n";
    // Levels add along one path: a 100-part header plus a 28-part key gives 128. Key k counts as
    // one level, so 127 brackets make 128. Sibling arrays do not add up; 1 + 1 + 100 = 102. Closed
    // brackets stop counting, so a later 127-part key with an array still fits.
    const Case cases[] = {
        {"dotted key", deep + " = 1\n", true},
        {"table header", "[" + deep + "]\nx = 1\n", true},
        {"array of tables header", "[[" + deep + "]]\n", true},
        {"quoted parts", Repeat("\"k\"", 150000, " . ") + " = 1\n", true},
        {"dotted key 128", Repeat("k", 128, ".") + " = 1\n", false},
        {"dotted key 129", Repeat("k", 129, ".") + " = 1\n", true},
        {"header and key 128",
         "[" + Repeat("t", 100, ".") + "]\n" + Repeat("k", 28, ".") + " = 1\n", false},
        {"header and key 129",
         "[" + Repeat("t", 100, ".") + "]\n" + Repeat("k", 29, ".") + " = 1\n", true},
        {"arrays 128", "k = " + Repeat("[", 127) + Repeat("]", 127) + "\n", false},
        {"arrays 129", "k = " + Repeat("[", 128) + Repeat("]", 128) + "\n", true},
        {"inline tables 129", "k = " + Repeat("{a = ", 128) + "1" + Repeat("}", 128) + "\n", true},
        {"inline dotted keys 129", "k = {" + Repeat("a", 128, ".") + " = 1}\n", true},
        {"arrays beside each other",
         "k = [" + Repeat(Repeat("[", 100) + Repeat("]", 100), 50, ", ") + "]\n", false},
        {"closed arrays over lines",
         "a = [\n  [1, 2], # ] [ [\n  [3],\n]\n" + Repeat("k", 127, ".") + " = [1]\n", false},
        {"levels in strings and comments", quoted_levels, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = ParseError(c.text);
        if (c.refused) {
            EXPECT_EQ(error, k_too_deep);
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

// Malformed text must fail with the parser's own error and never with the depth refusal.
TEST(TomlDepth, TextThatIsNotTomlIsLeftToTheParser) {
    for (const char* text :
         {"{", "[", "[[", "k = {", "k = [1 2", "k = {a.b", "k = \"open", "k = '''", "k = [,]",
          "k = {,}", "k = ]]]]", "= 1", "k = {= 1}", "k = [1,\n# x\n", "\"\"\"", "k = {a = [}]"}) {
        SCOPED_TRACE(text);
        const std::string error = ParseError(text);
        EXPECT_NE(error, "");
        EXPECT_NE(error, "toml: nesting too deep");
    }
}

// Runs `work` on a thread with a small stack: the writer's recursion stays shallow at the
// deepest document the reader lets through.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The stack is 256 KiB, so the encoding only completes if the writer's stack use at the
    // deepest allowed nesting fits in it.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The thread receives only a void*, so the function is copied to the heap and deleted by the
    // thread after it runs.
    auto* task = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* arg) -> void* {
                      auto* job = static_cast<std::function<void()>*>(arg);
                      (*job)();
                      delete job;
                      return nullptr;
                  },
                  task),
              0);
    // Joining before return keeps the caller's captured references alive for as long as work runs.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Arrays in arrays and inline tables in arrays, as deep as a document may nest: one line, no
// headers.
TEST(TomlWriter, NestedValuesAtTheDepthLimit) {
    toml::table document;
    document.insert("v", toml::array{});
    std::vector<toml::node*> levels{document.get("v")};
    // Grows a chain of kMaxTomlDepth nodes under "v". An array gets an array when i % 3 == 0 and a
    // table otherwise, and a table gets one array "a". This gives v = [[{a = [[{a = … .
    for (int i = 0; i + 1 < tomldoc::kMaxTomlDepth; ++i) {
        if (auto* table = levels.back()->as_table()) {
            table->insert("a", toml::array{});
            levels.push_back(table->get("a"));
            continue;
        }
        auto* array = levels.back()->as_array();
        if (i % 3 == 0) {
            array->push_back(toml::array{});
        } else {
            array->push_back(toml::table{});
        }
        levels.push_back(&array->back());
    }
    std::string expected = "v = ";
    std::string close;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        // Every level except the innermost opens "[" or "{a = " and is closed in reverse order;
        // the innermost is written as "[]" or "{}".
        expected += levels[i]->is_array() ? "[" : "{a = ";
        close += levels[i]->is_array() ? ']' : '}';
    }
    expected += levels.back()->is_array() ? "[]" : "{}";
    std::reverse(close.begin(), close.end());
    expected += close + "\n";

    std::string written;
    OnSmallStack([&] { written = tomldoc::EncodeToml(document); });
    EXPECT_EQ(written, expected);
}

TEST(TomlWriter, NestedTablesAtTheDepthLimit) {
    toml::table document;
    toml::table* table = &document;
    std::string expected, path;
    // Each table holds x = i and a sub-table t, giving headers [t], [t.t] and so on, each indented
    // two spaces per level; only the top-level x is followed by a blank line.
    for (int i = 0; i < tomldoc::kMaxTomlDepth; ++i) {
        table->insert("x", i);
        table->insert("t", toml::table{});
        expected += Repeat("  ", i) + "x = " + std::to_string(i) + "\n";
        path += (i == 0 ? "t" : ".t");
        if (i == 0) expected += "\n";
        expected += Repeat("  ", i) + "[" + path + "]\n";
        table = table->get("t")->as_table();
    }
    std::string written;
    OnSmallStack([&] { written = tomldoc::EncodeToml(document); });
    EXPECT_EQ(written, expected);
    auto again = tomldoc::ParseToml(written);
    ASSERT_TRUE(again) << again.error().Message();
    // Parsing the output back shows that the deepest header the writer emits stays within the
    // reader's limit.
    EXPECT_EQ(*again, document);
}

}  // namespace
