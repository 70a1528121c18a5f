// Where the maker's web service is.
#pragma once

#include <string>

namespace config {

// Base URL of the maker's web service: VOPSEL_WEB_URL when set and not empty, else the
// built-in default (https, no trailing slash).
std::string GetWebBaseUrl();

}  // namespace config
