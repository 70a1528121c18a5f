/*
 * Parses, prints and resolves URLs, and does the percent-coding and form-query decoding around
 * them. ParseUrl cuts its text in a fixed order (fragment, scheme, query, then the authority when
 * "//" follows), and what is left becomes the path. ResolveReference starts from a copy of the
 * base and replaces only the parts the reference supplies, normalizing the merged path through
 * ResolveDots. CleanPath uses the same helper but also drops empty segments. Escaping goes through
 * one routine whose predicate picks the bytes kept, and decoding goes through one routine whose
 * flag decides what "+" means.
 */
#include "net/url.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/strings.hpp"

namespace net {
namespace {

// The first character of a scheme must be a letter; later ones may also be digits, "+", "-" or
// ".".
bool IsSchemeChar(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme:" (without the colon), or 0 when the text has none.
std::size_t SchemeLength(std::string_view text) {
    // A non-scheme character before the first colon means there is no scheme, so "/a:b" and
    // "a/b:c" give 0. ":x" also gives 0, because a colon at index 0 returns an empty length, and
    // text with no colon gives 0 too.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!IsSchemeChar(c, i == 0)) return 0;
    }
    return 0;
}

// Decodes %XX escapes from left to right: "%41+b" gives "A b" when plus_is_space is set and "A+b"
// when it is not.
util::Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two hex digits after the "%". In "a%4" (size 3, "%" at index 1), 1 +
            // 2 >= 3 rejects it, and the error quotes up to three bytes starting at the "%".
            if (i + 2 >= text.size() || util::HexDigitValue(text[i + 1]) < 0 ||
                util::HexDigitValue(text[i + 2]) < 0) {
                std::string_view bad = text.substr(i, 3);
                return util::Errorf("invalid URL escape \"{}\"", bad);
            }
            out.push_back(static_cast<char>(util::HexDigitValue(text[i + 1]) * 16 +
                                            util::HexDigitValue(text[i + 2])));
            // Skips the two hex digits just consumed.
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The segments of the rooted `path` with "." and ".." resolved (".." above the root stays at
// the root), joined again, each after a "/"; `drop_empty` drops empty segments as well
// (repeated slashes). `dot_last` tells whether the last segment was "." or "..".
std::string ResolveDots(std::string_view path, bool drop_empty, bool& dot_last) {
    std::vector<std::string_view> out;
    dot_last = false;
    // Starts at index 1 because the path is rooted. Each pass takes the text up to the next "/" or
    // the end, so a trailing "/" yields a final empty segment. For "/a/b/../c" the stack gets a
    // and b, ".." pops b, then c is pushed, giving "/a/c".
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        dot_last = segment == "." || segment == "..";
        if (segment == "..") {
            // ".." with nothing left to pop is dropped, so "/.." resolves to "", which is the
            // root.
            if (!out.empty()) out.pop_back();
        } else if (segment != "." && !(drop_empty && segment.empty())) {
            out.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& segment : out) {
        result += '/';
        result += segment;
    }
    return result;
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string RemoveDotSegments(std::string_view path) {
    bool dot_last = false;
    std::string result = ResolveDots(path, false, dot_last);
    // A path that ends in a dot segment names a directory and so gets a trailing slash: "/a/b/.."
    // gives "/a" and then "/a/", and "/a/.." gives "" and then "/".
    if (dot_last || result.empty()) result += '/';
    return result;
}

bool HasControlChar(std::string_view text) {
    // Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up do not.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What may stand in a request line as written: neither a control byte, a space nor a byte
// above 0x7e.
bool PrintableAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f;
}

// Unreserved characters, sub-delimiters, ":" and "@" (RFC 3986, pchar), and the separator.
bool PathChar(char c) {
    // "%" is not in the list, so EscapePath also escapes a literal percent sign.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::uint16_t Url::EffectivePort() const {
    // An empty port falls back to the scheme's default, and every scheme other than "https" gets
    // 80.
    if (port.empty()) return scheme == "https" ? 443 : 80;
    std::uint16_t number = 0;
    const char* end = port.data() + port.size();
    // from_chars into a 16-bit value fails with result_out_of_range for "70000". A sign or
    // trailing text leaves stop short of end. Both cases give 0.
    const auto [stop, error] = std::from_chars(port.data(), end, number);
    // A Url built by hand may hold anything in `port`: no number is no port.
    if (error != std::errc() || stop != end) return 0;
    return number;
}

std::string Url::Authority() const {
    // A host that contains a colon can only be an IPv6 literal, which needs brackets: host "::1"
    // with port "8080" gives "[::1]:8080".
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) out += ":" + port;
    return out;
}

std::string Url::HostPort() const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // Unlike Authority, this always has a port: "example.com" over https gives "example.com:443".
    return h + ":" + std::to_string(EffectivePort());
}

std::string Url::RequestTarget() const {
    // Only spaces, control bytes and bytes from 0x7f up are escaped. "%" is printable, so escapes
    // already in the path or query pass through unchanged.
    std::string out = path.empty() ? "/" : PercentEscape(path, PrintableAscii);
    if (has_query) out += "?" + PercentEscape(raw_query, PrintableAscii);
    return out;
}

std::string Url::Str() const {
    // A URL written without an authority ("mailto:x") prints as it was: "//" in front of
    // its path would turn the path into a host name.
    if (host.empty() && userinfo.empty() && port.empty() && !path.empty() && path[0] != '/') {
        return scheme + ":" + path + (has_query ? "?" + raw_query : "");
    }
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += Authority() + path;
    if (has_query) out += "?" + raw_query;
    return out;
}

util::Result<Url> ParseUrl(std::string_view text) {
    // Every parse error quotes the whole input text.
    const auto fail = [&](std::string_view why) {
        return util::Errorf("parse \"{}\": {}", text, why);
    };
    if (HasControlChar(text)) return fail("net/url: invalid control character in URL");
    Url url;
    std::string_view rest = text;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    const std::size_t scheme_len = SchemeLength(rest);
    if (scheme_len == 0) return fail("missing protocol scheme");
    url.scheme = util::AsciiLower(rest.substr(0, scheme_len));
    rest = rest.substr(scheme_len + 1);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.raw_query = rest.substr(q + 1);
        url.has_query = true;
        rest = rest.substr(0, q);
    }
    // Without "//", the remainder is kept whole as the path, as in "mailto:x", which Str then
    // prints back without an authority.
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        // The authority ends at the first "/", and the path keeps that slash. When there is no
        // slash, the path is empty.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" splits off the userinfo, so an earlier "@" stays inside the userinfo.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
        }
        std::string_view port;
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return fail("missing ']' in host");
            url.host = authority.substr(1, close - 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return fail(fmt::format("invalid port \"{}\" after host", after));
                port = after.substr(1);
            }
            // The text between the brackets must be a literal address that ParseIp accepts.
            if (!ParseIp(url.host)) return fail("invalid IPv6 host");
        } else {
            // A host name holds no colon, so everything after the first is the port: a host
            // kept as "h:" would print back bracketed, as an IPv6 address it is not.
            const auto colon = authority.find(':');
            url.host = authority.substr(0, colon);
            if (colon != std::string_view::npos) port = authority.substr(colon + 1);
            if (url.host.find_first_of(" \"<>\\^`{|}") != std::string::npos)
                return fail("invalid character in host name");
        }
        // The checks run in order: digits only, then at most five of them, and only then the
        // value. std::stoul therefore sees one to five digits and cannot throw. "99999" is
        // rejected, and an empty port ("h:") is accepted.
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
            return fail(fmt::format("invalid port \":{}\" after host", port));
        url.port = port;
    }
    url.path = rest;
    return url;
}

util::Result<Url> ResolveReference(const Url& base, std::string_view reference) {
    // A reference with its own scheme replaces the base entirely.
    if (SchemeLength(reference) > 0) return ParseUrl(reference);
    // A network-path reference such as "//host/p" takes only the scheme from the base.
    if (reference.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(reference));
    if (HasControlChar(reference))
        return util::Errorf("parse \"{}\": net/url: invalid control character in URL", reference);
    // The fragment never carries over from the base; it comes only from the reference.
    Url url = base;
    url.fragment.clear();
    std::string_view rest = reference;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view path = rest;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.raw_query = rest.substr(q + 1);
        url.has_query = true;
        path = rest.substr(0, q);
    } else if (!path.empty()) {
        url.raw_query.clear();
        url.has_query = false;
    }
    // With no path in the reference, the base path stays, as for "?q" or "#f".
    if (path.empty()) return url;
    if (path.starts_with("/")) {
        url.path = RemoveDotSegments(path);
    } else {
        // A relative path is appended after the base path's last "/": base "/a/b" with "c/../d"
        // gives "/a/c/../d", then "/a/d". An empty base path counts as "/".
        const std::string base_path = base.path.empty() ? "/" : base.path;
        url.path =
            RemoveDotSegments(base_path.substr(0, base_path.rfind('/') + 1) + std::string(path));
    }
    return url;
}

std::optional<IpBytes> ParseIp(std::string_view text) {
    // inet_pton reads a C string: a NUL inside would cut the text short.
    // An empty text is no address, and its pointer may be null, which memcpy must not get.
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // 64 bytes of text plus the terminating NUL.
    char buffer[65];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    IpBytes ip{};
    // A colon selects IPv6; any other text is tried as IPv4.
    if (text.find(':') != std::string_view::npos) {
        if (inet_pton(AF_INET6, buffer, ip.data()) != 1) return std::nullopt;
        return ip;
    }
    // inet_pton's dotted quad: four parts of 1 to 3 digits, each at most 255, none with a
    // leading zero (which other readers take for octal).
    if (inet_pton(AF_INET, buffer, ip.data() + 12) != 1) return std::nullopt;
    ip[10] = ip[11] = 0xff;
    return ip;
}

bool IsLoopback(const IpBytes& ip) {
    static constexpr IpBytes kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // IPv4 loopback is any mapped address whose first octet is 127. For IPv6, only ::1 counts.
    const bool v4 = std::all_of(ip.begin(), ip.begin() + 10, [](auto b) { return b == 0; }) &&
                    ip[10] == 0xff && ip[11] == 0xff;
    return (v4 && ip[12] == 127) || ip == kV6Loopback;
}

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view text) {
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        // A bracketed host must be followed directly by ":". "[::1]" alone gives nullopt, while
        // "[::1]:" gives an empty port.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        return std::pair{std::string(text.substr(1, close - 1)),
                         std::string(text.substr(close + 2))};
    }
    const auto colon = text.rfind(':');
    // Without brackets, exactly one colon is allowed, so a bare "::1" gives nullopt and "host:"
    // gives an empty port.
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return "/";
    // Rooting the path first lets ResolveDots, which skips index 0, treat "a/b" like "/a/b".
    const std::string rooted = path.starts_with("/") ? std::string(path) : "/" + std::string(path);
    bool dot_last = false;
    // Empty segments are dropped as well: "a//b/./" resolves to "/a/b", and the check below puts
    // the trailing slash back as "/a/b/".
    std::string result = ResolveDots(rooted, true, dot_last);
    // A path that resolves away entirely, such as "/.." or "//", becomes the root.
    if (result.empty()) return "/";
    // The trailing slash follows the input, not dot_last: "/a/b/.." gives "/a" here, where
    // RemoveDotSegments gives "/a/".
    if (rooted.ends_with("/")) result += '/';
    return result;
}

util::Result<std::string> QueryUnescape(std::string_view text) {
    return Unescape(text, true);
}

util::Result<std::string> PathUnescape(std::string_view text) {
    return Unescape(text, false);
}

std::string PercentEscape(std::string_view text, bool (*kept)(char c)) {
    // Each refused byte becomes "%" followed by its high and low nibble, so 0xE9 gives "%E9" and a
    // space gives "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (kept(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string EscapePath(std::string_view path) {
    return PercentEscape(path, PathChar);
}

Query ParseQuery(std::string_view raw_query) {
    Query query;
    // "a=1&b&c=%zz&d=2;x" yields ("a","1") and ("b",""). The c pair is dropped for its bad escape
    // and the d pair for its ";".
    while (!raw_query.empty()) {
        const auto amp = raw_query.find('&');
        const std::string_view pair = raw_query.substr(0, amp);
        raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
        if (pair.find(';') != std::string_view::npos) continue;
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = QueryUnescape(pair.substr(0, eq));
        if (!key) continue;
        // A pair without "=" gets an empty value.
        auto value =
            QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!value) continue;
        query.emplace_back(std::move(*key), std::move(*value));
    }
    return query;
}

std::optional<std::string> FirstValue(const Query& query, std::string_view key) {
    // A linear scan, so with repeated keys the earliest pair in the text wins.
    for (const auto& [k, v] : query)
        if (k == key) return v;
    return std::nullopt;
}

}  // namespace net
