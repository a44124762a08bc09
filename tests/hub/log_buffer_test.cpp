#include "service/hub/log_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tovra::hub {
namespace {

TEST(LogBuffer, KeepsTheNewestHundredEntriesInOrder)
{
    LogBuffer log;
    EXPECT_EQ(log.snapshot_log(), "");
    // This appends 101 entries, 0 to 100, so exactly one, "entry 0", has to give way.
    for (int entry = 0; entry <= 100; ++entry) {
        log.append_log("entry " + std::to_string(entry));
    }
    std::string expected;
    for (int entry = 1; entry <= 100; ++entry) {
        // Each entry ends with a line feed and another one joins it to the next, as in "entry
        // 1\n\nentry 2\n".
        expected += (entry == 1 ? "" : "\n") + ("entry " + std::to_string(entry)) + "\n";
    }
    EXPECT_EQ(log.snapshot_log(), expected);
}

// "e5" for entry 5, "p5" for program change 5: what events_after gave, in order.
std::string numbered(const LogBuffer::EventsAfter& answer)
{
    std::string text = answer.reset ? "reset" : "";
    for (const auto& event : answer.events) {
        text += (text.empty() ? "" : " ") + std::string(event.kind == LogEvent::Kind::entry ? "e" : "p") +
                std::to_string(event.seq);
    }
    return text;
}

// 20,000 days after the clock's epoch: a fixed time in the past, so an entry stamped with the
// current time compares as later.
const auto SOME_TIME = std::chrono::system_clock::time_point(std::chrono::hours(480'000));

// Entries 1, 2, a change 3, entry 4, a change 5: each numbered as it enters, in one order.
void fill(LogBuffer& log)
{
    log.append_log("one");
    log.append_log("two");
    log.append_program_change(SOME_TIME, R"({"state":"running"})");
    log.append_log("four");
    log.append_program_change(SOME_TIME, R"({"state":"exited"})");
}

TEST(LogBuffer, NumbersEntriesAndProgramChangesTogetherAndGivesWhatFollowsANumber)
{
    LogBuffer log;
    EXPECT_EQ(numbered(log.events_after(0, 1 << 20)), "");
    fill(log);
    // 5 is the newest number, so nothing follows it. A number above it cannot come from this log,
    // so the answer is marked as a reset and starts again from the oldest event held.
    const struct {
        std::uint64_t after;
        const char* events;
    } cases[] = {
        {0, "e1 e2 p3 e4 p5"},
        {2, "p3 e4 p5"},
        {3, "e4 p5"},
        {5, ""},
        {6, "reset e1 e2 p3 e4 p5"},
        {9223372036854775807u, "reset e1 e2 p3 e4 p5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbered(log.events_after(c.after, 1 << 20)), c.events) << "after " << c.after;
    }
    const auto events = log.events_after(0, 1 << 20).events;
    EXPECT_EQ(events[0].text, "one");  // without the line feed that ends it in the log
    EXPECT_EQ(events[4].text, R"({"state":"exited"})");
    EXPECT_EQ(events[4].time, SOME_TIME);
    EXPECT_GE(events[0].time, SOME_TIME);  // now, when it entered
    EXPECT_EQ(log.snapshot_log(), "one\n\ntwo\n\nfour\n");
}

TEST(LogBuffer, HoldsTheNewestEntriesAndChangesEachUpToItsCapacity)
{
    LogBuffer log;
    for (int i = 0; i < 150; ++i) {
        log.append_program_change(SOME_TIME, "{}");
    }
    for (int i = 0; i < 150; ++i) {
        log.append_log("entry");
    }
    const auto events = log.events_after(0, 1 << 20).events;
    ASSERT_EQ(events.size(), LOG_CAPACITY + PROGRAM_CHANGE_CAPACITY);
    // The changes took numbers 1 to 150 and the entries 151 to 300. Had the kinds shared one
    // capacity, the later entries would have pushed out changes; instead 51 to 150 and 201 to 300
    // remain.
    EXPECT_EQ(events.front().seq, 51u);
    EXPECT_EQ(events[PROGRAM_CHANGE_CAPACITY - 1].seq, 150u);
    EXPECT_EQ(events[PROGRAM_CHANGE_CAPACITY].seq, 201u);
    EXPECT_EQ(events.back().seq, 300u);
}

TEST(LogBuffer, GivesEventsUntilTheirTextsReachTheBoundAndAlwaysOne)
{
    LogBuffer log;
    for (int i = 0; i < 4; ++i) {
        log.append_log(std::string(10, 'x'));
    }
    // Each text has 10 bytes. Two reach the bound of 20; with 21 they fall one short, so a third
    // is given whole and the total is 30. A bound of 1 still gives one event, so a reader can
    // always advance.
    EXPECT_EQ(numbered(log.events_after(0, 20)), "e1 e2");
    EXPECT_EQ(numbered(log.events_after(0, 21)), "e1 e2 e3");
    EXPECT_EQ(numbered(log.events_after(1, 1)), "e2");
}

using std::chrono_literals::operator""s;

// "text@S" for each event in the order of its number, S its time in seconds after SOME_TIME.
std::string timed(const LogBuffer& log)
{
    std::string text;
    for (const auto& event : log.events_after(0, 1 << 20).events) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(event.time - SOME_TIME).count();
        text += (text.empty() ? "" : " ") + event.text + "@" + std::to_string(seconds);
    }
    return text;
}

// The clock's first reading lets an append on another thread come first, as a thread held up
// between its reading and the log's lock would be: the entry it was read for is numbered
// second, and carries the other's time rather than an earlier one.
TEST(LogBuffer, AnEntryOvertakenWhileItsTimeWasReadCarriesNoEarlierTimeThanTheOneBefore)
{
    int readings = 0;
    LogBuffer log([&] {
        const auto reading = SOME_TIME + std::chrono::seconds(++readings);
        if (readings == 1) {
            std::thread([&log] { log.append_log("overtaking"); }).join();
        }
        return reading;
    });
    log.append_log("overtaken");
    EXPECT_EQ(timed(log), "overtaking@2 overtaken@2");
}

// A clock set back, or a change that came with a later time, gives the next entry the
// newest time there is; a later reading its own.
TEST(LogBuffer, AnEntryCarriesNoEarlierTimeThanTheEventsNumberedBeforeIt)
{
    const std::vector<std::chrono::seconds> readings{10s, 5s, 15s, 30s};
    std::size_t read = 0;
    LogBuffer log([&] { return SOME_TIME + readings.at(read++); });
    log.append_log("ten");
    log.append_log("five");
    log.append_program_change(SOME_TIME + 20s, "change");
    log.append_log("fifteen");
    log.append_log("thirty");
    EXPECT_EQ(timed(log), "ten@10 five@10 change@20 fifteen@20 thirty@30");
}

class CountingWaiter final : public LogWaiter {
public:
    void wake() noexcept override { ++woken; }
    int woken = 0;
};

TEST(LogBuffer, WakesEachWaiterOnceByTheNextEntryOrChange)
{
    LogBuffer log;
    fill(log);
    CountingWaiter first;
    CountingWaiter second;
    CountingWaiter gone;
    EXPECT_FALSE(log.wait_for_newer(4, first));  // 5 is held
    EXPECT_FALSE(log.wait_for_newer(6, first));  // the numbers began again
    // 5 is the newest number held, so there is nothing to give yet and the waiter is registered.
    // The log calls these objects later, so they have to outlive their registration.
    ASSERT_TRUE(log.wait_for_newer(5, first));
    ASSERT_TRUE(log.wait_for_newer(5, second));
    ASSERT_TRUE(log.wait_for_newer(5, gone));
    log.stop_waiting(gone);
    log.stop_waiting(gone);  // no longer registered: nothing happens
    log.append_program_change(SOME_TIME, "{}");
    EXPECT_EQ(first.woken, 1);
    EXPECT_EQ(second.woken, 1);
    EXPECT_EQ(gone.woken, 0);
    log.append_log("seven");
    EXPECT_EQ(first.woken, 1);  // woken once: registered no more
    ASSERT_TRUE(log.wait_for_newer(7, first));
    log.append_log("eight");
    EXPECT_EQ(first.woken, 2);
    log.stop_waiting(first);  // after its wake-up: nothing happens
}

}  // namespace
}  // namespace tovra::hub
