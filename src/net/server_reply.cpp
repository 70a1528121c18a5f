/*
 * Builds the bytes the server writes for a reply. SerializeReply turns a handler's response into a
 * status line, its headers in canonical form sorted by name, default Date, Content-Length,
 * Content-Type and Connection headers the handler left out, and a body only where the status and
 * the method allow one. RawError gives a fixed answer that closes the connection. MovedPermanently
 * builds a 301 whose HTML link escapes the location, and SafeHeaders rejects headers that
 * BreaksHeaderLine flags.
 */
#include "net/server_reply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "net/content_sniff.hpp"
#include "net/http_date.hpp"

namespace net::detail {
namespace {

// Replaces the five characters that could close the href's quotes or open markup; every other byte
// is copied unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only 1xx, 204 and 304 replies are barred from a body: 204 gives false and 200 gives true, so a
// 204 gets no Content-Length, Content-Type or body.
bool BodyAllowed(int status) {
    return !(status < 200 || status == 204 || status == 304);
}

}  // namespace

bool SafeHeaders(const Headers& headers) {
    return std::none_of(headers.begin(), headers.end(), [](const Header& h) {
        return BreaksHeaderLine(h.name) || BreaksHeaderLine(h.value);
    });
}

std::string SerializeReply(const ServerResponse& response, bool head_request, bool close) {
    Headers headers = response.headers;
    for (auto& header : headers) header.name = CanonicalHeaderKey(header.name);
    // Names are compared after canonicalisation, so "content-type" and "Content-Type" sort
    // together, and the stable sort keeps repeated headers in the handler's order.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Header& a, const Header& b) { return a.name < b.name; });
    std::string_view text = StatusText(response.status);
    // With no known text, a status of 299 gives "HTTP/1.1 299 status code 299".
    std::string out = fmt::format(
        "HTTP/1.1 {:03} {}\r\n", response.status,
        text.empty() ? fmt::format("status code {}", response.status) : std::string(text));
    for (const auto& header : headers) out += header.name + ": " + header.value + "\r\n";
    const bool allowed = BodyAllowed(response.status);
    // Defaults follow the sorted headers, and a header the handler set by that name suppresses
    // each one.
    if (!FindHeader(headers, "Date")) out += "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
    if (allowed && !FindHeader(headers, "Content-Length"))
        out += fmt::format("Content-Length: {}\r\n", response.body.size());
    if (allowed && !response.body.empty() && !FindHeader(headers, "Content-Type"))
        out += "Content-Type: " + SniffContentType(response.body) + "\r\n";
    if (close && !FindHeader(headers, "Connection")) out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD reply keeps the Content-Length of the body it would carry but sends no body bytes.
    if (allowed && !head_request) out += response.body;
    return out;
}

// The status string fills both the status line and the body. With no Content-Length, the peer
// reads the body until the connection closes.
std::string RawError(std::string_view status) {
    return fmt::format(
        "HTTP/1.1 {0}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{0}",
        status);
}

ServerResponse MovedPermanently(const std::string& location, std::string_view method) {
    ServerResponse response;
    response.status = 301;
    response.SetHeader("Location", location);
    if (method == "GET" || method == "HEAD") {
        response.SetHeader("Content-Type", "text/html; charset=utf-8");
        response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
    }
    return response;
}

}  // namespace net::detail
