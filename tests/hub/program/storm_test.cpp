#include "service/hub/program/program_slot.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace tovra::hub {
namespace {

constexpr int STARTERS = 3;
constexpr int STARTS_PER_THREAD = 4;
constexpr int STOPPERS = 2;
constexpr int STOPS_PER_THREAD = 4;
constexpr int SNAPSHOTTERS = 2;

constexpr std::string_view STORM_REPORT = "STORM pid=";

// A program that writes to its standard error from its start: bursts a few milliseconds
// apart, each a line with its id and twenty numbered lines, for a second or more (so that
// every stretch of the log names the programs that wrote it); then it ends.
std::string storm_program()
{
    std::string commands = "tag:STORM;";
    for (int burst = 0; burst < 600; ++burst) {
        commands += "pid;count:20;sleep:2;";
    }
    return commands;
}

// Adds the ids that the storm's programs report in a snapshot of the log.
void collect_storm_ids(std::string_view log, std::set<std::uint64_t>& ids)
{
    while (!log.empty()) {
        const auto line_feed = log.find('\n');
        const auto line = log.substr(0, line_feed);
        if (line.starts_with(STORM_REPORT)) {
            ids.insert(std::stoull(std::string(line.substr(STORM_REPORT.size()))));
        }
        log.remove_prefix(line_feed == std::string_view::npos ? log.size() : line_feed + 1);
    }
}

// Starts, stops and snapshots of the log race on several threads while programs write
// without pause, so that the slot's and the log's locks are all that orders them (under
// ThreadSanitizer a lock left out is a reported race).
TEST(ManagedChildStorm, StartsStopsAndSnapshotsFromManyThreads)
{
    const auto program = storm_program();
    // The storm may end its programs before they have written a line; this one, from a
    // slot of its own, writes all through it.
    static auto* const steady = new ProgramSlot(test::log(), test::program_loop());
    ASSERT_EQ(test::start_approved(*steady, test::demo_path(), program), "");
    ASSERT_TRUE(test::wait_for_line(STORM_REPORT));

    std::atomic<int> failed_starts{0};
    std::vector<std::thread> storm;
    for (int starter = 0; starter < STARTERS; ++starter) {
        storm.emplace_back([&failed_starts, &program] {
            for (int i = 0; i < STARTS_PER_THREAD; ++i) {
                const auto answer = test::start_approved(test::slot(), test::demo_path(), program);
                if (!answer.empty()) {
                    ++failed_starts;
                }
            }
        });
    }
    for (int stopper = 0; stopper < STOPPERS; ++stopper) {
        storm.emplace_back([] {
            for (int i = 0; i < STOPS_PER_THREAD; ++i) {
                test::slot().stop();
            }
        });
    }
    std::atomic<bool> storm_over{false};
    std::vector<std::set<std::uint64_t>> seen(SNAPSHOTTERS);
    std::vector<std::thread> readers;
    for (auto& ids : seen) {
        readers.emplace_back([&storm_over, &ids] {
            while (!storm_over.load()) {
                collect_storm_ids(test::log().snapshot_log(), ids);
            }
        });
    }
    for (auto& thread : storm) {
        thread.join();
    }
    storm_over = true;
    for (auto& thread : readers) {
        thread.join();
    }
    EXPECT_EQ(failed_starts.load(), 0);
    test::slot().stop();
    steady->stop();

    // Every program that the log ever showed has ended: none was left running outside the slot.
    std::set<std::uint64_t> ids;
    collect_storm_ids(test::log().snapshot_log(), ids);
    for (const auto& more : seen) {
        ids.insert(more.begin(), more.end());
    }
    EXPECT_FALSE(ids.empty());
    for (const auto id : ids) {
        const test::ProcessWatch watched(id);
        EXPECT_TRUE(watched.ended()) << "program " << id;
    }

    // The slot is still sound: a start after the storm is recorded and stopped as ever.
    ASSERT_EQ(test::start_approved(test::slot(), test::demo_path(), "tag:AFTER-STORM;pid;sleep:600000"), "");
    const auto line = test::wait_for_line("AFTER-STORM pid=");
    ASSERT_TRUE(line);
    const test::ProcessWatch last(std::stoull(line->substr(16)));
    test::slot().stop();
    EXPECT_TRUE(last.ended());
}

}  // namespace
}  // namespace tovra::hub
