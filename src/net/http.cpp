/*
 * Helpers for header lists and status codes: case-blind lookup by name, canonical name casing, and
 * reason phrases found by binary search in a table kept sorted by code.
 */
#include "net/http.hpp"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "util/strings.hpp"

namespace net {
namespace {

struct Phrase {
    int code;
    std::string_view text;
};

// Sorted by code.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
    for (const auto& header : headers) {
        // Lengths are compared first, then exactly that many bytes without regard to case. So
        // "Content-Type" matches "content-type" but not "Content-Types", and the first match in
        // list order wins.
        if (header.name.size() == name.size() &&
            strncasecmp(header.name.data(), name.data(), name.size()) == 0)
            return header.value;
    }
    return std::nullopt;
}

std::string CanonicalHeaderKey(std::string_view name) {
    std::string out(name);
    // A first pass checks every byte before any is changed, so a bad name comes back untouched:
    // "content type" stays as given.
    for (char c : out) {
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) return out;  // not a valid field name: left as it is
    }
    bool upper = true;
    // Only a '-' makes the next letter upper case: "x_forwarded-for" -> "X_forwarded-For". An
    // empty name comes back empty.
    for (char& c : out) {
        c = upper ? util::AsciiUpper(c) : util::AsciiLower(c);
        upper = c == '-';
    }
    return out;
}

std::string_view StatusText(int code) {
    // lower_bound needs kPhrases sorted by code. A code the table lacks, such as 306, lands on
    // 307, fails the equality test and gives an empty view.
    const auto* it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), code,
                                      [](const Phrase& p, int c) { return p.code < c; });
    return it != std::end(kPhrases) && it->code == code ? it->text : std::string_view();
}

}  // namespace net
