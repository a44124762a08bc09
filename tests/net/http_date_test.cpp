#include "service/net/http_date.hpp"
#include "service/text/utc_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tovra::net {
namespace {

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
        EXPECT_TRUE(text == text::http_date(before) || text == text::http_date(after)) << text;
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
