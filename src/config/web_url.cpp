/*
 * Resolves the web service's base URL: a non-empty VOPSEL_WEB_URL wins over the compiled-in
 * default.
 */
#include "config/web_url.hpp"

#include <cstdlib>

#include "build_info.hpp"

namespace config {

std::string GetWebBaseUrl() {
    if (const char* url = std::getenv("VOPSEL_WEB_URL"); url != nullptr && *url != '\0') {
        return url;
    }
    return VOPSEL_WEB_URL_DEFAULT;
}

}  // namespace config
