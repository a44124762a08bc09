/*
 * Builds the Date header text in GMT from a time point, and keeps one copy per thread that is
 * formatted anew only when the second has changed.
 */
#include "service/net/http_date.hpp"

#include <array>
#include <cstdio>

namespace tovra::net {

std::string http_date(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounding down, not towards zero, keeps a time before 1970 on its own day with a time of day
    // that is not negative.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(time - day)};
    std::array<char, 32> text{};
    // Sunday encodes as 0 but January as 1, hence the subtraction for months alone. With a
    // four-digit year the text takes 29 characters and its terminator, within the 32.
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT", WEEKDAYS[weekday{day}.c_encoding()],
                  static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text.data();
}

std::string_view current_http_date()
{
    thread_local std::chrono::system_clock::time_point formatted_second;
    thread_local std::string text;
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The empty test covers a thread's first call, when the stored second is still the clock's
    // epoch.
    if (text.empty() || second != formatted_second) {
        text = http_date(second);
        formatted_second = second;
    }
    return text;
}

}  // namespace tovra::net
