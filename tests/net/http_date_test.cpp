#include "service/net/http_date.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tovra::net {
namespace {

TEST(HttpDate, FormatsAsTheDateHeader)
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

// The service's Date text follows the system clock: once the second has turned, it says the
// new one.
TEST(HttpDate, CurrentDateMovesWithTheClock)
{
    using namespace std::chrono;
    const auto second = [] { return floor<seconds>(system_clock::now()); };
    // The text read between two readings of the clock names one of them.
    const auto current = [&] {
        const auto before = second();
        std::string text(current_http_date());
        const auto after = second();
        EXPECT_TRUE(text == http_date(before) || text == http_date(after)) << text;
        return std::make_pair(text, after);
    };
    const auto [first, read_at] = current();
    while (second() == read_at) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_NE(current().first, first);
}

}  // namespace
}  // namespace tovra::net
