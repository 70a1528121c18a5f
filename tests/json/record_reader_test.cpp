/*
 * Tests for `ReadRecord`, which copies named members of a parsed object into caller variables
 * given by pointer, or hands them to callbacks. `Field::List` runs a callback on each array
 * element, and `Field::Map` runs one on each key and value. Names match exactly or by simple case
 * folding, and when several members match, the last one wins. A null member or document leaves the
 * targets at their defaults, and unknown members are skipped. A type mismatch fails the read with
 * a message that names the kinds and the field but not the value.
 */
#include "json/record_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/json_test_util.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

// The defaults are non-empty so a test can tell a field that was left alone from one that was set
// to an empty value.
struct Sample {
    std::string name = "unset";
    std::int64_t port = 22;
    bool online = false;
    double ratio = 0;
    Document extra = "kept";
    std::vector<std::string> ips{"old"};
};

// Parse errors come back unchanged. The JSON name `ssh_port` binds to `port`, so a plain `"port"`
// member does not match.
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

// After parsing, duplicate names keep only the last copy, moved to the end. The last remaining
// folded match then wins. So `{"name":"x","NAME":"z","name":"y"}` becomes
// `{"NAME":"z","name":"y"}` and yields `y`. Unknown members are not searched for nested matches.
TEST(ReadRecord, MatchesNamesExactlyOrByCaseFolding) {
    struct Case {
        const char* in;
        std::string name;
        std::int64_t port;
    };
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
        ASSERT_TRUE(status.Ok()) << c.in << ": " << status.error().Message();
        EXPECT_EQ(s.name, c.name) << c.in;
        EXPECT_EQ(s.port, c.port) << c.in;
        // No case sets `extra` or `ips`; null leaves them untouched, just as absence does.
        EXPECT_EQ(s.extra, "kept") << c.in;
        EXPECT_EQ(s.ips, std::vector<std::string>{"old"}) << c.in;
    }
}

// Simple case folding: the Kelvin sign and the long s fold onto ASCII letters; the dotted
// and dotless I have no simple folding at all.
TEST(ReadRecord, FoldsTheRunesThatFoldOntoAsciiLetters) {
    std::string kind, ssh, ip;
    const Document doc = MustParse(
        R"({"\u212aind":"kelvin","\u017fsh":"long s","\u0131P":"dotless","\u0130p":"dotted",)"
        R"("\u00efp":"no"})");
    ASSERT_TRUE(ReadRecord(doc, {{"kind", &kind}, {"ssh", &ssh}, {"ip", &ip}}).Ok());
    EXPECT_EQ(kind, "kelvin");
    EXPECT_EQ(ssh, "long s");
    EXPECT_EQ(ip, "");
}

// An integer may fill a `double` field. A null inside a string list becomes an empty string, not
// an error. A `Document` field takes the whole subtree.
TEST(ReadRecord, ReadsEachFieldType) {
    Sample s;
    ASSERT_TRUE(ReadSample(R"({"name":"n","ssh_port":-1,"online":true,"ratio":3,)"
                           R"("extra":{"b":[1]},"ips":["100.64.0.1",null,"fd7a::1"]})",
                           s)
                    .Ok());
    EXPECT_EQ(s.name, "n");
    EXPECT_EQ(s.port, -1);
    EXPECT_TRUE(s.online);
    EXPECT_EQ(s.ratio, 3.0);
    EXPECT_EQ(Write(s.extra), R"({"b":[1]})");
    EXPECT_EQ(s.ips, (std::vector<std::string>{"100.64.0.1", "", "fd7a::1"}));
}

// Only values the parser kept as integers and that fit `int64` are accepted, and `-0` reads as 0.
// The message prints the number as the parser stored it: exact for the unsigned
// `9223372036854775808`, shortest double form for values that became doubles. Any double fails,
// including `1.0` and `1e2`. `port` keeps 22 on every failure.
TEST(ReadRecord, IntegerLimits) {
    struct Case {
        const char* in;
        std::int64_t port;
        const char* error;
    };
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
        EXPECT_EQ(status.Ok() ? "" : status.error().Message(), c.error) << c.in;
        EXPECT_EQ(s.port, c.port) << c.in;
    }
}

// A top-level value that is not an object fails with "into record". String values never appear in
// the message, as the marker cases check.
TEST(ReadRecord, WrongTypesFailTheRead) {
    struct Case {
        const char* in;
        const char* error;
    };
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
        ASSERT_FALSE(status.Ok()) << c.in;
        EXPECT_EQ(status.error().Message(), c.error) << c.in;
    }
}

// Callback fields receive the member's `Document`. A nested `ReadRecord` inside a callback gets
// the same case folding, so `AUTH`, `Token`, `peer` and `os` all match.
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
    auto read = [](std::string_view text, Manifest& m) -> util::Status {
        auto doc = Parse(text);
        if (!doc) return doc.error();
        return ReadRecord(
            *doc,
            {{"auth",
              [&](const Document& auth) {
                  return ReadRecord(auth, {{"token", &m.token}});
              }},
             Field::List(
                 "files",
                 [&](const Document& item) {
                     // A null list element reads as an empty record, so the default `File` is
                     // still appended. That is why `files` ends with two entries.
                     File f;
                     auto status = ReadRecord(item, {{"platform", &f.platform}, {"size", &f.size}});
                     // Appending only on success keeps a failed element out of the output.
                     if (status) m.files.push_back(f);
                     return status;
                 }),
             Field::Map("Peer", [&](const std::string& key, const Document& peer) {
                 std::string os;
                 auto status = ReadRecord(peer, {{"OS", &os}});
                 // `Field::Map` visits entries in document order, so `n2` comes before `n1`.
                 if (status) m.peers.emplace_back(key, os);
                 return status;
             })});
    };

    Manifest m;
    ASSERT_TRUE(read(R"({"AUTH":{"Token":"t"},"files":[{"platform":"linux","size":3},null],)"
                     R"("peer":{"n2":{"OS":"android"},"n1":{"os":"linux"}}})",
                     m)
                    .Ok());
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
    // An error from a nested read comes back unchanged, so `"cannot read string into record"` does
    // not name the outer field.
    const Case cases[] = {
        {R"({"auth":"Zq9Xw"})", "cannot read string into record"},
        {R"({"auth":[]})", "cannot read array into record"},
        {R"({"auth":{"token":7}})", "cannot read number into string field token"},
        {R"({"files":{}})", "cannot read object into list field files"},
        {R"({"files":["Zq9Xw"]})", "cannot read string into record"},
        {R"({"files":[{"size":"1"}]})", "cannot read string into integer field size"},
        {R"({"Peer":[]})", "cannot read array into object field Peer"},
        {R"({"Peer":{"n":{"OS":false}}})", "cannot read bool into string field OS"},
    };
    for (const auto& c : cases) {
        // A fresh `Manifest` per case keeps output from earlier cases out of the next one.
        Manifest bad;
        const auto status = read(c.in, bad);
        ASSERT_FALSE(status.Ok()) << c.in;
        EXPECT_EQ(status.error().Message(), c.error) << c.in;
    }
}

// An exception thrown in a callback is caught and becomes a generic failure. The message names
// neither the missing key nor any document content.
TEST(ReadRecord, ExceptionsFromCallbacksStayInside) {
    const Document doc = MustParse(R"({"a":{"Zq9Xw":1}})");
    const auto status = ReadRecord(doc, {{"a", [](const Document& a) -> util::Status {
                                              (void)a.at("missing");  // throws out_of_range
                                              return util::Ok();
                                          }}});
    ASSERT_FALSE(status.Ok());
    EXPECT_EQ(status.error().Message(), "failed to read record");
}

}  // namespace
}  // namespace json
