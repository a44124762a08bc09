#include "service/net/http_date.hpp"

#include "service/text/utc_time.hpp"

#include <chrono>
#include <string>

namespace tovra::net {

std::string_view current_http_date()
{
    thread_local std::chrono::system_clock::time_point formatted_second;
    thread_local std::string text;
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (text.empty() || second != formatted_second) {
        text = text::http_date(second);
        formatted_second = second;
    }
    return text;
}

}  // namespace tovra::net
