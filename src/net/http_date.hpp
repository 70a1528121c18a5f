// The date a server reply carries in its Date header.
#pragma once

#include <ctime>
#include <string>

namespace net::detail {

// `when` as HTTP dates are written, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t when);

}  // namespace net::detail
