#pragma once

#include "service/net/http_date.hpp"
#include "service/text/utc_time.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::net {

// A clock that a test moves by hand: a codec made with MovingClock::date writes, in each
// answer, the Date of the time the clock stands at then. A codec takes a plain function, so
// the time is the process's own; the tests run one at a time.
class MovingClock {
public:
    static void move_to(std::chrono::sys_seconds time) { now_ = time; }
    // Valid until the next call, as current_http_date's text.
    static std::string_view date()
    {
        text_ = text::http_date(now_);
        return text_;
    }

private:
    static inline std::chrono::sys_seconds now_{};
    static inline std::string text_;
};

// The times the Date tests move the clock to, one after another: seconds apart, then a day.
inline std::vector<std::chrono::sys_seconds> clock_moves()
{
    using namespace std::chrono;
    const sys_seconds start = sys_days{2026y / December / 14} + 5h + 44min + 17s;
    return {start, start + 3s, start + 4s, start + days{1} + 2h};
}

}  // namespace tovra::net
