// The pieces of a server reply that peers read beyond the handler's own: the date and the
// type judged from the body.
#include <gtest/gtest.h>

#include <string>

#include "net/content_sniff.hpp"
#include "net/http_date.hpp"

namespace net::detail {
namespace {

TEST(HttpDate, WritesTheTimeInGmtWithFixedWidthFields) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(SniffContentType, JudgesTheTypeFromTheFirstBytes) {
    const std::string plain = "text/plain; charset=utf-8";
    const std::string html = "text/html; charset=utf-8";
    const struct {
        std::string body;
        std::string want;
    } cases[] = {
        {"<!doctype html><p>x", html},
        {" \t\r\n<HTML>", html},
        {"<b>bold</b>", html},
        {"<p class=x>", html},
        {"<!-- note -->", html},
        {"<br/>", plain},  // a tag is followed by a space or '>'
        {"<p", plain},
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {" <?xml", "text/xml; charset=utf-8"},
        {std::string("a\0b", 3), "application/octet-stream"},
        {"\x1f", "application/octet-stream"},
        {"tab\tline\nfeed\x0c escape\x1b[0m", plain},
        {std::string(512, 'a') + "\x01", plain},  // only the first 512 bytes count
        {"{\"json\": true}", plain},
    };
    for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace net::detail
