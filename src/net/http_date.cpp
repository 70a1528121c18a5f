/*
 * Formats a time as the fixed-width GMT date used in HTTP headers, with day and month names taken
 * from fixed English tables.
 */
#include "net/http_date.hpp"

#include <fmt/format.h>

namespace net::detail {

std::string HttpDate(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r writes UTC fields into the local struct. tm_wday counts from Sunday and tm_mon from
    // January, matching the tables' order.
    gmtime_r(&when, &tm);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace net::detail
