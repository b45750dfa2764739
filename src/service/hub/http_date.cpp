#include "http_date.hpp"

#include <chrono>
#include <cstdio>

namespace hub {

std::string format_imf_fixdate(std::time_t t) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Civil date from days since the epoch (Howard Hinnant's algorithm): no
    // gmtime, which is not thread-safe everywhere.
    long long secs = static_cast<long long>(t);
    long long days_since = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long sod = secs - days_since * 86400;
    long long z = days_since + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    long long wd = (days_since % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday

    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", days[wd], d, months[m - 1], y,
                  sod / 3600, sod / 60 % 60, sod % 60);
    return buf;
}

const std::string& http_date_now() {
    thread_local std::time_t rendered_for = -1;
    thread_local std::string text;
    // Whole seconds are all the text shows. On Linux time() is the cheapest
    // clock that gives them (a read of a shared page); the Windows C runtime's
    // time() also settles the time zone on every call, which under Wine means
    // two stat calls per reply, so the system clock serves there.
#ifdef _WIN32
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
#else
    std::time_t now = std::time(nullptr);
#endif
    if (now != rendered_for) {
        text = format_imf_fixdate(now);
        rendered_for = now;
    }
    return text;
}

}  // namespace hub
