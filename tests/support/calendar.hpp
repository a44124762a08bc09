#pragma once

#include <chrono>

namespace tovra::support {

// A moment in UTC, to the millisecond, as the tests of the helper's times write it.
inline std::chrono::sys_time<std::chrono::milliseconds> at(std::chrono::year_month_day date, std::chrono::hours h,
                                                           std::chrono::minutes m, std::chrono::seconds s,
                                                           std::chrono::milliseconds ms)
{
    return std::chrono::sys_days{date} + h + m + s + ms;
}

}  // namespace tovra::support
