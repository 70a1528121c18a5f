/*
 * Guesses a media type for a body that names none, from at most its first 512 bytes. HTML tags and
 * the XML declaration are looked for after leading white space, while the check for binary runs
 * over the untrimmed bytes. The private helper gives the tag match its case folding.
 */
#include "net/content_sniff.hpp"

#include <cstddef>

#include "util/strings.hpp"

namespace net::detail {
namespace {

// `prefix` is upper case; `text` matches it in either case.
bool StartsWithFold(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix can't start with it; this check also keeps the index below in
    // range.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (util::AsciiUpper(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string SniffContentType(std::string_view body) {
    std::string_view data = body.substr(0, 512);
    // Only HTML white space is skipped. An empty or all-space body leaves `trimmed` empty and ends
    // up as text/plain.
    const auto start = data.find_first_not_of("\t\n\x0c\r ");
    const std::string_view trimmed =
        start == std::string_view::npos ? std::string_view() : data.substr(start);
    static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                                 "<HTML",
                                                 "<HEAD",
                                                 "<SCRIPT",
                                                 "<IFRAME",
                                                 "<H1",
                                                 "<DIV",
                                                 "<FONT",
                                                 "<TABLE",
                                                 "<A",
                                                 "<STYLE",
                                                 "<TITLE",
                                                 "<B",
                                                 "<BODY",
                                                 "<BR",
                                                 "<P",
                                                 "<!--"};
    for (const auto tag : kHtml) {
        // A tag counts only when a space or '>' follows it, so the order of the table does not
        // matter: for "<BODY>" the "<B" entry fails on 'O' and the "<BODY" entry matches.
        if (StartsWithFold(trimmed, tag) && trimmed.size() > tag.size() &&
            (trimmed[tag.size()] == ' ' || trimmed[tag.size()] == '>'))
            return "text/html; charset=utf-8";
    }
    // Unlike the tags, "<?xml" must match in exact case.
    if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (unsigned char c : data) {
        // Tab, LF, FF, CR and ESC pass; any other byte below 0x20 marks the body as binary.
        if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace net::detail
