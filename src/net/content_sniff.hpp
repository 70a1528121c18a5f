// The type of a reply body that names none, judged from its first bytes.
#pragma once

#include <string>
#include <string_view>

namespace net::detail {

// Judged from the first 512 bytes: HTML when they start (after white space) with one of the
// usual tags, XML with "<?xml", binary when they hold a control byte that text never has, else
// plain text. The text types carry "; charset=utf-8".
std::string SniffContentType(std::string_view body);

}  // namespace net::detail
