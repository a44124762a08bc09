#include "service/hub/log_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovra::hub {
namespace {

TEST(LogBuffer, KeepsTheNewestHundredEntriesInOrder)
{
    LogBuffer log;
    EXPECT_EQ(log.snapshot_log(), "");
    for (int entry = 0; entry <= 100; ++entry) {
        log.append_log("entry " + std::to_string(entry));
    }
    std::string expected;
    for (int entry = 1; entry <= 100; ++entry) {
        expected += (entry == 1 ? "" : "\n") + ("entry " + std::to_string(entry)) + "\n";
    }
    EXPECT_EQ(log.snapshot_log(), expected);
}

}  // namespace
}  // namespace tovra::hub
