#include "service/hub/supervision/managed_child.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovra::hub {
namespace {

constexpr int STARTERS = 3;
constexpr int STARTS_PER_THREAD = 4;
constexpr int STOPS = 8;
constexpr int SNAPSHOTS = 200;

TEST(ManagedChildStorm, StartsStopsAndSnapshotsFromManyThreads)
{
    std::atomic<int> failed_starts{0};
    std::vector<std::thread> threads;
    for (int starter = 0; starter < STARTERS; ++starter) {
        threads.emplace_back([&failed_starts] {
            for (int i = 0; i < STARTS_PER_THREAD; ++i) {
                const auto answer = test::slot().launch_child(hash_executable(test::demo_path()),
                                                              "tag:STORM;pid;lines:storm|storm;sleep:600000");
                if (!answer.empty()) ++failed_starts;
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < STOPS; ++i) test::slot().stop_child();
    });
    threads.emplace_back([] {
        for (int i = 0; i < SNAPSHOTS; ++i) test::log().snapshot_log();
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed_starts.load(), 0);
    test::slot().stop_child();
    // Every program of the storm that got to report itself has ended: none was left
    // running outside the slot.
    for (const auto& line : test::lines_starting_with("STORM pid=")) {
        const test::ProcessWatch program(std::stoull(line.substr(10)));
        EXPECT_TRUE(program.ended()) << line;
    }

    // The slot is still sound: a start after the storm is recorded and stopped as ever.
    ASSERT_EQ(test::slot().launch_child(hash_executable(test::demo_path()), "tag:AFTER-STORM;pid;sleep:600000"), "");
    const auto line = test::wait_for_line("AFTER-STORM pid=");
    ASSERT_TRUE(line);
    const test::ProcessWatch last(std::stoull(line->substr(16)));
    test::slot().stop_child();
    EXPECT_TRUE(last.ended());
}

}  // namespace
}  // namespace tovra::hub
