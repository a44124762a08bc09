#pragma once

#include <chrono>
#include <string>

namespace tovra::hub {

// The Date header's form: "Mon, 14 Dec 2026 05:44:17 GMT".
std::string http_date(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

}  // namespace tovra::hub
