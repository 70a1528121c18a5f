// Time stamps as config.json keeps them.
#pragma once

#include <ctime>
#include <string>

namespace config {

// `when` as local time in RFC 3339 with whole seconds ("Z" when the zone is UTC).
std::string FormatRfc3339(std::time_t when);

}  // namespace config
