// The bytes the server writes for a reply.
#pragma once

#include <string>
#include <string_view>

#include "net/http.hpp"
#include "net/server.hpp"

namespace net::detail {

// True when no header name or value could end its line early or start another.
bool SafeHeaders(const Headers& headers);

// The reply as written: status line, the handler's headers in canonical form sorted by name,
// then a Date, a Content-Length and a sniffed Content-Type where the handler set none, and
// "Connection: close" when `close`. A HEAD request gets the head alone.
std::string SerializeReply(const ServerResponse& response, bool head_request, bool close);

// The answer to a request that cannot be parsed ("400 Bad Request"): no Date, no length, and
// the connection closes.
std::string RawError(std::string_view status);

// A 301 to `location` (already escaped for the head); GET and HEAD get a small HTML page that
// links to it, as browsers show when they do not follow.
ServerResponse MovedPermanently(const std::string& location, std::string_view method);

}  // namespace net::detail
