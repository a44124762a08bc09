#pragma once

#include "service/hub/log_buffer.hpp"

#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::hub {

// The lines of one answer of GET /events together: the rest comes with the next request.
inline constexpr std::size_t EVENTS_ANSWER_BYTES = 1024 * 1024;
inline constexpr std::chrono::seconds LONGEST_EVENTS_WAIT{25};

inline constexpr const char* EVENTS_CONTENT_TYPE = "application/x-ndjson";

// What GET /events?after=N&wait=S asks: what is numbered after `after`, waiting up to `wait`
// for it when nothing is.
struct EventsQuery {
    std::uint64_t after = 0;
    std::chrono::seconds wait{0};
};

// Reads the query of a request target as received (percent-escapes not decoded). after and
// wait are digits only, leading zeros allowed, after up to 2^63-1 and wait up to
// LONGEST_EVENTS_WAIT, each absent (0) or given once; other parameters are ignored. The
// error is the text of the 400 answer.
boost::system::result<EventsQuery, std::string> parse_events_query(std::string_view target);

// The answer's body: one compact JSON object per line, oldest first: {"reset":true} first
// when the numbers began again, {"missed":N} before an event whose N predecessors are no
// longer held, and each event, until the lines together would pass EVENTS_ANSWER_BYTES
// (at least one event).
std::string events_body(const LogBuffer::EventsAfter& held, std::uint64_t after);

}  // namespace tovra::hub
