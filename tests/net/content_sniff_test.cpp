// The type a server reply names for a body whose handler named none, judged from its first
// bytes.
#include "net/content_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace net::detail {
namespace {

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
