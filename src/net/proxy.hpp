// The proxy choice from HTTP_PROXY, HTTPS_PROXY and NO_PROXY, as a pure function of the URL and the
// environment so that it can be tested by a table and overridden per request.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "net/url.hpp"
#include "util/error.hpp"

namespace net {

// Variable name -> value. Only HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy, NO_PROXY and
// no_proxy are read; upper case wins when both forms are set and not empty.
using ProxyEnvironment = std::map<std::string, std::string>;

// Those six variables from the process environment.
ProxyEnvironment ProxyEnvironmentFromProcess();

// The proxy for a request to `url`, or nullopt for a direct connection: HTTPS_PROXY for https
// URLs, HTTP_PROXY for http ones; never for localhost or loopback addresses nor for hosts that
// NO_PROXY names (comma list of "*", host names, domain suffixes with or without a leading
// "." or "*.", IP addresses, CIDR ranges, each optionally with ":port"). A proxy value without
// a scheme means http://. A value that does not parse gives "invalid proxy address ...".
util::Result<std::optional<Url>> ProxyFor(const Url& url, const ProxyEnvironment& env);

}  // namespace net
