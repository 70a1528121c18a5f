// URLs as the HTTP layer needs them: absolute http/https (and proxy) URLs, references in
// Location headers, and form queries. Each parser states what it accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace net {

struct Url {
    std::string scheme;      // lower case, without ":"
    std::string userinfo;    // raw (still escaped), without "@"
    std::string host;        // as written; IPv6 literals without brackets
    std::string port;        // decimal digits, or empty
    std::string path;        // escaped form as written; empty or starting with "/"
    std::string raw_query;   // without "?"
    bool has_query = false;  // "?" present, even with an empty query
    std::string fragment;    // without "#"; never sent

    // The port to connect to: the explicit one, else 80 for http and 443 for https. 0 when
    // `port` is not a number from 0 to 65535 (never so in a Url that ParseUrl made).
    std::uint16_t EffectivePort() const;
    // host[:port] as the Host header and CONNECT want it (brackets around IPv6).
    std::string Authority() const;
    // host:port with the default port filled in.
    std::string HostPort() const;
    // The origin-form request target: path (or "/") and "?query".
    std::string RequestTarget() const;
    // The whole URL without the fragment: scheme://[userinfo@]authority path[?query], or
    // scheme:path[?query] for a URL written without an authority.
    std::string Str() const;
};

// Parses an absolute URL with an authority ("scheme://host[:port]/path?query#fragment").
util::Result<Url> ParseUrl(std::string_view text);

// Resolves a reference (as found in a Location header) against `base` (RFC 3986, 5.2).
util::Result<Url> ResolveReference(const Url& base, std::string_view reference);

// A literal IP address in 16-byte form (IPv4 mapped into IPv6); nullopt for anything else.
// IPv4 must be dotted decimal with four parts and no leading zeros.
using IpBytes = std::array<std::uint8_t, 16>;
std::optional<IpBytes> ParseIp(std::string_view text);
bool IsLoopback(const IpBytes& ip);

// Splits "host:port" or "[v6]:port"; nullopt when there is no port part.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view text);

// A request path cleaned for routing: "." and ".." segments and repeated slashes removed, a
// trailing slash kept, always rooted.
std::string CleanPath(std::string_view path);

// Form decoding: "+" is a space, %XX escapes are decoded; a bad escape is an error.
util::Result<std::string> QueryUnescape(std::string_view text);
// Percent-decoding of a path ("+" stays).
util::Result<std::string> PathUnescape(std::string_view text);
// `text` with each byte that `kept` refuses written as %XX (upper-case hexadecimal digits).
std::string PercentEscape(std::string_view text, bool (*kept)(char c));
// The reverse for a path that came in decoded: every byte that may not stand in a path segment
// as it is (controls, space, "%", backslash, "?", "#", non-ASCII, ...) becomes %XX; "/" stays.
std::string EscapePath(std::string_view path);

// A decoded form query in the order of the text, repeated keys kept. Pairs are separated by "&", a
// pair with ";" or a bad escape is skipped, and so is an empty pair.
using Query = std::vector<std::pair<std::string, std::string>>;
Query ParseQuery(std::string_view raw_query);
// The first value of `key`, or nullopt.
std::optional<std::string> FirstValue(const Query& query, std::string_view key);

}  // namespace net
