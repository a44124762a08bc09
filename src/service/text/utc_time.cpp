#include "service/text/utc_time.hpp"

#include <array>
#include <cstdio>

namespace tovra::text {
namespace {

using namespace std::chrono;

// A time's calendar fields in UTC, to the millisecond.
struct UtcFields {
    weekday day_of_week;
    year_month_day date;
    hh_mm_ss<milliseconds> clock;
};

UtcFields utc_fields(system_clock::time_point time)
{
    const auto day = floor<days>(time);
    return {weekday{day}, year_month_day{day}, hh_mm_ss{floor<milliseconds>(time - day)}};
}

}  // namespace

std::string http_date(system_clock::time_point time)
{
    static constexpr std::array<const char*, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto [day_of_week, date, clock] = utc_fields(time);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT", WEEKDAYS[day_of_week.c_encoding()],
                  static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text.data();
}

std::string utc_timestamp(system_clock::time_point time)
{
    const auto [day_of_week, date, clock] = utc_fields(time);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text.data();
}

}  // namespace tovra::text
