#pragma once

#include <chrono>
#include <string>

namespace tovra::text {

// "Mon, 14 Dec 2026 05:44:17 GMT": the form of HTTP's Date header, to the second.
std::string http_date(std::chrono::system_clock::time_point time);

// "2026-12-15T12:00:00.123Z": the times of the JSON answers, UTC to the millisecond; what lies
// below the millisecond is cut, not rounded.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace tovra::text
