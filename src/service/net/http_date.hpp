#pragma once

#include <string_view>

namespace tovra::net {

// The Date header's text for now, formatted once a second per thread: valid on the calling
// thread until its next call.
std::string_view current_http_date();

// Where a codec gets the Date text of each answer: current_http_date in the service, a fixed
// text where the same bytes in must give the same bytes out.
using DateClock = std::string_view (*)();

}  // namespace tovra::net
