// What the HTTP client and server share: header lists and the standard reason phrases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/syserror.hpp"

namespace net {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
// In wire order; names compare without regard to case.
using Headers = std::vector<Header>;

// The value of the first header named `name` (any case), or nullopt.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

// Whether `text` holds a CR, LF or NUL: in a header's name or value it would end the header
// early, and what follows would stand as headers, or a message, of its own.
inline bool BreaksHeaderLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The canonical form of a header name: the first letter and each one after "-" in upper
// case, the others in lower case ("content-type" -> "Content-Type"); a name with a byte that
// no header name may hold is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

// The first letter in lower case (system error texts read "Connection refused"; the tool's
// errors read "connection refused").
using util::LowerFirst;

// The standard reason phrase of a status code ("Not Found" for 404); empty when it has none.
std::string_view StatusText(int code);

}  // namespace net
