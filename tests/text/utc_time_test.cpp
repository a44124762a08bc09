#include "service/text/utc_time.hpp"

#include "calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tovra::text {
namespace {

using namespace std::chrono;

using support::at;

TEST(HttpDate, IsTheDateHeadersFormToTheSecond)
{
    using namespace std::chrono;
    struct Case {
        sys_seconds time;
        const char* text;
    };
    for (const auto& c : {
             Case{sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
             Case{sys_days{2024y / February / 29} + 12h + 34min + 56s, "Thu, 29 Feb 2024 12:34:56 GMT"},
             Case{sys_days{2023y / December / 31} + 23h + 59min + 59s, "Sun, 31 Dec 2023 23:59:59 GMT"},
         }) {
        EXPECT_EQ(http_date(c.time), c.text);
    }
}

TEST(UtcTimestamp, IsUtcToTheMillisecondWithEveryFieldPadded)
{
    const struct {
        sys_time<milliseconds> time;
        const char* text;
    } cases[] = {
        {sys_time<milliseconds>{}, "1970-01-01T00:00:00.000Z"},
        {at(2026y / 12 / 15, 12h, 0min, 0s, 7ms), "2026-12-15T12:00:00.007Z"},
        {at(2026y / 1 / 5, 3h, 4min, 5s, 60ms), "2026-01-05T03:04:05.060Z"},
        {at(2024y / 2 / 29, 23h, 59min, 59s, 999ms), "2024-02-29T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_timestamp(c.time), c.text);
        // What lies below the millisecond is cut, not rounded.
        EXPECT_EQ(utc_timestamp(c.time + microseconds(999)), c.text);
    }
}

}  // namespace
}  // namespace tovra::text
