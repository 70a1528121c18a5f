/*
 * Tests for the URL helpers: ParseUrl splits text into scheme, host, port, path and query, and
 * Str, RequestTarget, Authority, HostPort and EffectivePort print or derive values from that
 * split. ParseUrl and the unescapers return a value or an error whose Message is compared word for
 * word. ResolveReference, ParseQuery, the escapers, CleanPath and ParseIp are each checked through
 * tables of inputs and exact outputs. Nothing here touches the network.
 */
#include "net/url.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace net {
namespace {

// Each case shows one rule: the scheme is lowercased, the fragment never reaches the target,
// brackets leave the host but stay in Authority, user and password are dropped, spaces become %20,
// and a bare "?" survives as "/?".
TEST(ParseUrl, SplitsTheParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* target;
        const char* authority;
    };
    const Case cases[] = {
        {"http://100.64.0.1:19721/notify", "http", "100.64.0.1", "19721", "/notify",
         "100.64.0.1:19721"},
        {"HTTPS://api.github.com/repos/x?per_page=1#top", "https", "api.github.com", "",
         "/repos/x?per_page=1", "api.github.com"},
        {"http://[::1]:8080", "http", "::1", "8080", "/", "[::1]:8080"},
        {"http://user:pw@proxy:3128/", "http", "proxy", "3128", "/", "proxy:3128"},
        {"http://h/a b?q=x y", "http", "h", "", "/a%20b?q=x%20y", "h"},
        {"http://h?", "http", "h", "", "/?", "h"},
    };
    for (const auto& c : cases) {
        auto url = ParseUrl(c.text);
        // Gtest streams the message only when the assertion fails, so error() is read only when
        // the parse did not succeed.
        ASSERT_TRUE(url) << c.text << ": " << url.error().Message();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->RequestTarget(), c.target) << c.text;
        EXPECT_EQ(url->Authority(), c.authority) << c.text;
    }
    // Unlike Authority, HostPort always carries a port: with none written it takes 443 for https.
    EXPECT_EQ(ParseUrl("https://h/x")->HostPort(), "h:443");
    EXPECT_EQ(ParseUrl("http://h/x")->EffectivePort(), 80);
}

// A Url built by hand may hold any text as its port: the answer is 0, never an exception.
TEST(Url, EffectivePortOfAnyPortText) {
    // Leading zeros are accepted ("0080" gives 80). Text that is not all digits, a sign or space,
    // or a number above 65535 gives 0, including one too long for any integer type.
    const struct {
        const char* scheme;
        const char* port;
        int effective;
    } cases[] = {
        {"http", "", 80},
        {"https", "", 443},
        {"https", "8443", 8443},
        {"http", "0080", 80},
        {"http", "65535", 65535},
        {"http", "65536", 0},
        {"http", "x", 0},
        {"http", "80x", 0},
        {"http", "-1", 0},
        {"http", " 80", 0},
        {"http", "99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        // Only scheme and port are set; the other fields keep their defaults.
        const Url url{.scheme = c.scheme, .port = c.port};
        EXPECT_EQ(url.EffectivePort(), c.effective) << c.scheme << " " << c.port;
    }
}

// What prints must parse back to the same URL; a path without an authority must never
// print as a host name ("http:evil.example" is not "http://evil.example").
TEST(ParseUrl, PrintsBackToTheSameUrl) {
    // These texts include forms with no "//" and URLs with an empty host; Str must neither add nor
    // drop the "//" between them.
    for (const char* text : {"http:evil.example/x", "h.::", "mailto:a@b?x=1", "http:///x",
                             "http://h:80/p?q", "h.://:"}) {
        auto url = ParseUrl(text);
        ASSERT_TRUE(url) << text;
        // Parsing the printed form again must give the same host and print identically, so the
        // output is stable after one round.
        auto again = ParseUrl(url->Str());
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->host, url->host) << text;
        EXPECT_EQ(again->Str(), url->Str()) << text;
    }
    // The opaque form prints without "//", so "evil.example" is never read back as a host.
    EXPECT_EQ(ParseUrl("http:evil.example/x")->Str(), "http:evil.example/x");
}

TEST(ParseUrl, RefusesBrokenText) {
    // Each message quotes the whole input first, then the reason.
    EXPECT_EQ(ParseUrl("example.com/x").error().Message(),
              "parse \"example.com/x\": missing protocol scheme");
    EXPECT_EQ(ParseUrl("http://h:99999/").error().Message(),
              "parse \"http://h:99999/\": invalid port \":99999\" after host");
    EXPECT_EQ(ParseUrl("http://h/\n").error().Message(),
              "parse \"http://h/\n\": net/url: invalid control character in URL");
    EXPECT_EQ(ParseUrl("http://h::/").error().Message(),
              "parse \"http://h::/\": invalid port \"::\" after host");
    // The port is taken from the first colon after the host, so the rest of the text, ":b:80", is
    // what gets reported.
    EXPECT_EQ(ParseUrl("http://a:b:80").error().Message(),
              "parse \"http://a:b:80\": invalid port \":b:80\" after host");
    // An unclosed bracket fails; its message is not checked.
    EXPECT_FALSE(ParseUrl("http://[::1/"));
}

// "../../../../g" climbs past the root and stays at "/g"; "?y" keeps the base path but replaces
// the query; "//other:81/p" keeps only the base scheme; an empty reference returns the base, query
// and all.
TEST(ResolveReference, FollowsRfc3986) {
    const Url base = *ParseUrl("http://a/b/c/d?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g/", "http://a/b/c/g/"},
        {"../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/x/./y/../z", "http://a/x/z"},
        {"?y", "http://a/b/c/d?y"},
        {"//other:81/p", "http://other:81/p"},
        {"https://elsewhere/", "https://elsewhere/"},
        {"ftp://files/x", "ftp://files/x"},
        {"", "http://a/b/c/d?q"},
    };
    for (const auto& [reference, expected] : cases) {
        auto url = ResolveReference(base, reference);
        ASSERT_TRUE(url) << reference;
        EXPECT_EQ(url->Str(), expected) << reference;
    }
}

// Pairs come back in order with repeats kept; "+" becomes a space; the pairs "bad=%zz" and
// "semi=1;2" are dropped whole; a key without "=" gets an empty value; the empty segment between
// "&&" gives no pair.
TEST(ParseQuery, DecodesLikeGo) {
    const Query query = ParseQuery(
        "token=a.b.c&email=me%40example.com&email=second&x=1+2&bad=%zz&"
        "semi=1;2&=empty-key&flag&&last=%E2%9C%93");
    const Query expected = {{"token", "a.b.c"},      {"email", "me@example.com"},
                            {"email", "second"},     {"x", "1 2"},
                            {"", "empty-key"},       {"flag", ""},
                            {"last", "\xE2\x9C\x93"}};
    EXPECT_EQ(query, expected);
    // With a repeated key, FirstValue returns the earliest value; a missing key gives nullopt
    // rather than an empty string.
    EXPECT_EQ(FirstValue(query, "email"), "me@example.com");
    EXPECT_EQ(FirstValue(query, "missing"), std::nullopt);
    // Empty input yields no pairs at all, not one empty pair.
    EXPECT_TRUE(ParseQuery("").empty());
}

TEST(Unescape, RefusesBadEscapes) {
    // A path decodes %2F to "/" but, unlike a query, keeps "+" as it is.
    EXPECT_EQ(PathUnescape("/a%2Fb+c").value(), "/a/b+c");
    EXPECT_EQ(QueryUnescape("%4").error().Message(), "invalid URL escape \"%4\"");
}

TEST(EscapePath, EveryByteComesBackAndOnlyPathCharactersAreLeft) {
    // All 256 byte values, NUL included, so the round trip covers every byte.
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string escaped = EscapePath(all);
    EXPECT_EQ(PathUnescape(escaped).value(), all);
    // Left unescaped: letters, digits, "-._~", the sub-delimiters and ":", "@", "/". Hex digits A
    // to F also pass the check below because they appear after each "%".
    const std::string verbatim =
        "-./0123456789:;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~!$&'()*+,";
    for (const char c : escaped) {
        EXPECT_TRUE(c == '%' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                    verbatim.find(c) != std::string::npos)
            << c;
    }
    // The backslash is escaped so "/\evil.example" cannot be read as "//evil.example"; "%", "?",
    // "#", CR and LF are escaped, and each non-ASCII byte gets its own uppercase %XX.
    EXPECT_EQ(EscapePath("/\\evil.example/ä %?#\r\n"), "/%5Cevil.example/%C3%A4%20%25%3F%23%0D%0A");
}

// A path or query kept as written escapes only the bytes a request line cannot hold: controls,
// space, DEL and non-ASCII; "%" and the other printable characters go out as they are.
TEST(RequestTarget, EscapesOnlyWhatCannotStandInTheLine) {
    // has_query must be set for the "?" to be printed; it is what tells an empty query from none.
    Url url;
    url.path = "/a b/\x7f%41~!\xC3\xA4\x01";
    url.raw_query = "q=x y&z=\"<>\"#\t";
    url.has_query = true;
    // "%41" goes out untouched, neither decoded nor escaped again; "#", quotes and angle brackets
    // stay raw in the query, while the tab becomes %09.
    EXPECT_EQ(url.RequestTarget(), "/a%20b/%7F%41~!%C3%A4%01?q=x%20y&z=\"<>\"#%09");
}

// Double slashes collapse, "." and ".." segments are removed, ".." at the root stays at the root,
// a trailing slash is kept, and the empty path becomes "/".
TEST(CleanPath, MatchesGoServeMux) {
    const std::pair<const char*, const char*> cases[] = {
        {"/ssh-key", "/ssh-key"},
        {"//ssh-key", "/ssh-key"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/../x", "/x"},
        {"/a/", "/a/"},
        {"/a//b/", "/a/b/"},
        {"", "/"},
        {"/.", "/"},
    };
    for (const auto& [path, clean] : cases) EXPECT_EQ(CleanPath(path), clean) << path;
}

// ParseIp returns 16 bytes, and an IPv4 address is stored in its IPv4-mapped IPv6 form.
TEST(ParseIp, AcceptsOnlyLiterals) {
    EXPECT_TRUE(ParseIp("100.64.1.2"));
    EXPECT_TRUE(ParseIp("::1"));
    EXPECT_TRUE(ParseIp("::ffff:127.0.0.1"));
    // Ten zero bytes, two 0xff bytes, then the four dotted numbers, so both spellings below
    // compare equal.
    constexpr IpBytes kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 100, 64, 1, 2};
    EXPECT_EQ(ParseIp("100.64.1.2"), kMapped);
    EXPECT_EQ(ParseIp("::ffff:100.64.1.2"), kMapped);
    for (const char* edge : {"0.0.0.0", "255.255.255.255", "10.0.0.1"})
        EXPECT_TRUE(ParseIp(edge)) << edge;
    using namespace std::string_view_literals;
    // Rejected: leading zeros in any part, three or five parts, values above 255, names, spaces, a
    // trailing or leading dot, hex, a sign, a NUL inside the view (the sv literal keeps it in the
    // length), and the default empty view.
    for (const std::string_view bad :
         {"100.064.1.2"sv, "1.2.3"sv,      "1.2.3.4.5"sv,  "256.1.1.1"sv,
          "localhost"sv,   ""sv,           "1.2.3.4 "sv,   "01.2.3.4"sv,
          "1.2.3.00"sv,    "1.2.3.0004"sv, "1.2.3.255."sv, ".1.2.3.4"sv,
          "1..2.3"sv,      "1.2.3.1000"sv, "0x1.2.3.4"sv,  "+1.2.3.4"sv,
          " 1.2.3.4"sv,    "1.2.3.4\0"sv,  "::1\0"sv,      std::string_view{}})
        EXPECT_FALSE(ParseIp(bad)) << bad;
    EXPECT_TRUE(IsLoopback(*ParseIp("127.8.9.10")));
    EXPECT_TRUE(IsLoopback(*ParseIp("::1")));
    EXPECT_FALSE(IsLoopback(*ParseIp("10.0.0.1")));
}

}  // namespace
}  // namespace net
