#include "service/net/http_date.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovra::net
