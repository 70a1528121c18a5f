// The user's web browser, reached through the operating system's opener.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace platform {

// Starts the platform's opener ("open" on macOS, "xdg-open" elsewhere) on `url` without a
// shell and without waiting for it; only a failure to start it is an error.
util::Status OpenBrowser(const std::string& url);
util::Status OpenBrowser(const std::string& url, std::string_view os);
std::string_view BrowserOpener(std::string_view os);

}  // namespace platform
