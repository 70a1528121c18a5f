/*
 * Formats a time as local RFC 3339 text.
 */
#include "config/rfc3339.hpp"

#include <fmt/format.h>

namespace config {

std::string FormatRfc3339(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(stamp) + "Z";
    // tm_gmtoff is seconds east of UTC: 19800 gives 330 minutes, "+05:30", and -18000 gives
    // "-05:00".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
}

}  // namespace config
