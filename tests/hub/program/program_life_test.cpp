// The program's life as the slot sees it: its end noticed and logged, its status, and a stop
// that asks first. Real demo programs, natively and under Wine.
#include "service/hub/program/program_slot.hpp"
#include "service/os/error.hpp"
#include "demo_os.hpp"
#include "support.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <thread>

namespace tovra::hub {
namespace {

// A stop in these tests waits this long for a program that ignores the request: long enough
// for the program's heartbeats to come under load, short enough to keep the suite quick.
constexpr std::chrono::milliseconds TEST_GRACE{3000};

ProgramSlot& slot_with_test_grace()
{
    static auto* const slot = new ProgramSlot(test::log(), test::program_loop(), TEST_GRACE);
    return *slot;
}

// A grace no stop in these tests lives to see: a stop that returns before it has not waited
// it out.
constexpr std::chrono::seconds LONG_GRACE{120};

ProgramSlot& slot_with_long_grace()
{
    static auto* const slot = new ProgramSlot(test::log(), test::program_loop(), LONG_GRACE);
    return *slot;
}

std::string start(ProgramSlot& slot, const std::string& commands)
{
    return test::start_approved(slot, test::demo_path(), commands);
}

// Waits until the slot records the end of the program it started last.
ProgramStatus wait_for_recorded_end(const ProgramSlot& slot)
{
    const auto deadline = std::chrono::steady_clock::now() + test::CHILD_PATIENCE;
    auto status = slot.status();
    while (status && status->state == ProgramState::running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = slot.status();
    }
    EXPECT_TRUE(status && status->state != ProgramState::running) << "no end was recorded";
    return status.value_or(ProgramStatus{});
}

// The log lines from the first that begins with `first` on, tun-metric lines left out.
std::vector<std::string> lines_from(const std::string& first)
{
    const auto lines = test::log_lines();
    auto from =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(first); });
    std::vector<std::string> found;
    std::copy_if(from, lines.end(), std::back_inserter(found),
                 [](const std::string& line) { return !line.empty() && !line.starts_with("[tun-metric]"); });
    return found;
}

// What the log holds from the entry `first` on, tun-metric lines left out, each entry as its
// text and each change as "state pid" (read from its JSON).
std::vector<std::string> events_from(const std::string& first)
{
    std::vector<std::string> found;
    for (const auto& event : test::log().events_after(0, std::numeric_limits<std::size_t>::max()).events) {
        if (event.kind == LogEvent::Kind::entry) {
            if (!event.text.starts_with("[tun-metric]") && (!found.empty() || event.text == first)) {
                found.push_back(event.text);
            }
        } else if (!found.empty()) {
            const auto member = [&](std::string_view name) {
                const auto at = event.text.find("\"" + std::string(name) + "\":") + name.size() + 3;
                return event.text.substr(at, event.text.find_first_of(",}", at) - at);
            };
            auto state = member("state");
            std::erase(state, '"');
            found.push_back(state + " " + member("pid"));
        }
    }
    return found;
}

class ProgramLife : public testing::Test {
protected:
    void TearDown() override
    {
        test::slot().stop();
        slot_with_test_grace().stop();
        slot_with_long_grace().stop();
    }
};

std::vector<test::EndCase> end_cases()
{
    std::vector<test::EndCase> cases{
        {"exit:0", "[program] ended with exit code 0", {ProgramEnd::Cause::exit_code, 0}},
        {"exit:3", "[program] ended with exit code 3", {ProgramEnd::Cause::exit_code, 3}},
        {"exit:255", "[program] ended with exit code 255", {ProgramEnd::Cause::exit_code, 255}},
    };
    cases.insert(cases.end(), test::SYSTEM_ENDS.begin(), test::SYSTEM_ENDS.end());
    return cases;
}

// The end line comes after every line the program wrote, and the status tells the same end.
TEST_F(ProgramLife, AnEndOfItsOwnIsLoggedAfterItsLastLineAndRecorded)
{
    int run = 0;
    for (const auto& [commands, line, end] : end_cases()) {
        const auto tag = "OWN-END-" + std::to_string(++run);
        const auto before = std::chrono::system_clock::now();
        ASSERT_EQ(start(test::slot(), "tag:" + tag + ";pid;count:30;lines:" + tag + "-last;" + commands), "");
        const auto status = wait_for_recorded_end(test::slot());

        const auto pid = test::wait_for_line(tag + " pid=");
        ASSERT_TRUE(pid);
        EXPECT_EQ(std::to_string(status.pid), pid->substr(tag.size() + 5)) << commands;
        EXPECT_EQ(status.state, ProgramState::exited) << commands;
        EXPECT_EQ(status.end, end) << commands << ": " << status.end.value;
        EXPECT_LE(before, status.started) << commands;
        EXPECT_LE(status.started, status.ended) << commands;
        EXPECT_EQ(lines_from(tag + "-last"), (std::vector<std::string>{tag + "-last", line})) << commands;
    }
}

// A process the program started holds its standard error open after the program has ended:
// the end is recorded and logged all the same (a moment later), and a stop returns only once
// it is recorded.
TEST_F(ProgramLife, AnEndIsRecordedAlsoWhileSomethingElseHoldsTheProgramsStream)
{
    ASSERT_EQ(start(test::slot(), "tag:HELD;hold:600000;exit:5"), "");
    const auto ended = wait_for_recorded_end(test::slot());
    const auto holder = test::wait_for_line("HELD holder pid=");
    ASSERT_TRUE(holder);
    test::end_process(std::stoull(holder->substr(16)));
    EXPECT_EQ(ended.state, ProgramState::exited);
    EXPECT_EQ(ended.end, (ProgramEnd{ProgramEnd::Cause::exit_code, 5}));
    EXPECT_EQ(test::lines_starting_with("[program]").back(), "[program] ended with exit code 5");

    ASSERT_EQ(start(test::slot(), "tag:HELD-STOP;hold:600000;asked:clean:0;lines:HELD-STOP ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("HELD-STOP ready"));
    test::slot().stop();
    const auto stopped = test::slot().status();
    const auto stop_holder = test::wait_for_line("HELD-STOP holder pid=");
    ASSERT_TRUE(stop_holder);
    test::end_process(std::stoull(stop_holder->substr(21)));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, ProgramState::stopped) << "the stop returned before the end was recorded";
}

// It writes, is asked, cleans up (writing as it does) and exits 0: the stop returns once all
// of that is in the log and the end is recorded, without waiting out the grace, with no end
// line, and nothing was forced.
TEST_F(ProgramLife, AProgramThatCleansUpWhenAskedEndsByItselfBeforeTheStopReturns)
{
    auto& slot = slot_with_long_grace();
    ASSERT_EQ(start(slot, "tag:CLEAN;asked:clean:300;lines:CLEAN ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("CLEAN ready"));
    const auto asked = std::chrono::steady_clock::now();
    slot.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, LONG_GRACE) << "the stop waited out the grace";

    const auto status = slot.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ProgramState::stopped);
    EXPECT_EQ(status->end, (ProgramEnd{ProgramEnd::Cause::exit_code, 0}));
    EXPECT_FALSE(status->forced);
    const auto lines = lines_from("CLEAN ready");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "CLEAN asked to end");
    EXPECT_EQ(lines.back(), "CLEAN cleaned up");
    EXPECT_TRUE(
        std::all_of(lines.begin() + 2, lines.end() - 1, [](const auto& line) { return line == "CLEAN cleaning up"; }));
}

// A program with no handler of its own is ended by the request itself, and not forced.
TEST_F(ProgramLife, AProgramWithoutAHandlerEndsAtTheRequest)
{
    ASSERT_EQ(start(test::slot(), "tag:PLAIN;lines:PLAIN ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("PLAIN ready"));
    test::slot().stop();

    const auto status = test::slot().status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ProgramState::stopped);
    EXPECT_EQ(status->end, test::ENDED_UNHANDLED) << status->end.value;
    EXPECT_FALSE(status->forced);
    EXPECT_EQ(lines_from("PLAIN ready"), (std::vector<std::string>{"PLAIN ready"}));
}

// It keeps running and writing through the grace; the stop then forces it. Meanwhile the
// status answers at once, and still says running.
TEST_F(ProgramLife, AProgramThatIgnoresTheRequestIsForcedAfterTheGrace)
{
    auto& slot = slot_with_test_grace();
    ASSERT_EQ(start(slot, "tag:IGNORE;asked:ignore;lines:IGNORE ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("IGNORE ready"));
    std::thread stop([&slot] { slot.stop(); });
    const auto heartbeat = test::wait_for_line("IGNORE still running");
    const auto during_grace = slot.status();
    stop.join();

    ASSERT_TRUE(heartbeat);
    ASSERT_TRUE(during_grace);
    EXPECT_EQ(during_grace->state, ProgramState::running);
    const auto lines = lines_from("IGNORE ready");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "IGNORE asked to end, ignoring it");
    EXPECT_TRUE(std::all_of(lines.begin() + 2, lines.end(), [](const auto& line) {
        return line == "IGNORE still running";
    })) << "no end line after a forced stop";
    const auto status = slot.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ProgramState::stopped);
    EXPECT_EQ(status->end, test::ENDED_BY_FORCE) << status->end.value;
    EXPECT_TRUE(status->forced);
}

// The next program is created only after the one it replaces has cleaned up and ended.
TEST_F(ProgramLife, AReplacingStartAsksTheRunningProgramFirst)
{
    ASSERT_EQ(start(test::slot(), "tag:OLD;asked:clean:200;lines:OLD ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("OLD ready"));
    const auto old = test::slot().status();
    ASSERT_EQ(start(test::slot(), "tag:NEW;pid;lines:NEW ready;sleep:600000"), "");
    ASSERT_TRUE(test::wait_for_line("NEW ready"));

    const auto lines = lines_from("OLD cleaned up");
    ASSERT_FALSE(lines.empty()) << "the old program did not clean up before the new one started";
    EXPECT_TRUE(lines.size() >= 2 && lines[1].starts_with("NEW ")) << lines[1];
    const auto status = test::slot().status();
    ASSERT_TRUE(old && status);
    EXPECT_NE(status->pid, old->pid);
    EXPECT_EQ(status->state, ProgramState::running);
    // The old program's end after its last line, the new one's start before its first.
    const auto events = events_from("OLD cleaned up");
    const std::vector<std::string> expected{"OLD cleaned up", "stopped " + std::to_string(old->pid),
                                            "running " + std::to_string(status->pid),
                                            "NEW pid=" + std::to_string(status->pid), "NEW ready"};
    EXPECT_EQ(events, expected);
}

// A start whose creation fails, refused before it (a NUL in the argument) or by the system,
// has stopped the program before it: that one stays the last started, now stopped.
TEST_F(ProgramLife, AFailedCreationLeavesThePreviousProgramRecordedAsStopped)
{
    struct FailedStart {
        std::string path;
        std::string arg;
        // Checks the answer.
        std::function<bool(const std::string&)> answered;
    };
    std::vector<FailedStart> failures{{test::demo_path(), std::string("a") + '\0' + "b", [](const std::string& answer) {
                                           return answer == "nul byte found in provided data";
                                       }}};
    for (const auto& file : test::approved_files_the_system_will_not_start(test::fresh_directory("failed-creation"))) {
        failures.push_back({file.path.string(), "x", [code = file.code](const std::string& answer) {
                                return test::is_system_error_text(answer, code);
                            }});
    }
    int run = 0;
    for (const auto& [path, arg, answered] : failures) {
        const auto tag = "BEFORE-" + std::to_string(++run);
        ASSERT_EQ(start(test::slot(), "tag:" + tag + ";lines:" + tag + " ready;sleep:600000"), "");
        ASSERT_TRUE(test::wait_for_line(tag + " ready"));
        const auto before = test::slot().status();
        const auto answer = test::start_approved(test::slot(), path, arg);
        EXPECT_TRUE(answered(answer)) << answer << " for " << path;

        const auto status = test::slot().status();
        ASSERT_TRUE(before && status) << path;
        EXPECT_EQ(status->pid, before->pid) << path;
        EXPECT_EQ(status->state, ProgramState::stopped) << path;
    }
}

// A capture end wait no test lives to see: an end recorded within a test's patience was
// recorded without waiting it out.
constexpr std::chrono::minutes LONG_CAPTURE_END_WAIT{1};

// A loop that nothing but its test runs: run a handler at a time, it shows in which order the
// slot saw a program's end and the end of its capture (the capture's reads, the notice of the
// end and the recording are all the work done on it).
boost::asio::io_context& stepped_loop()
{
    static auto* const loop = new boost::asio::io_context(1);
    return *loop;
}

ProgramSlot& slot_with_long_capture_end_wait()
{
    static auto* const slot =
        new ProgramSlot(test::log(), stepped_loop().get_executor(), STOP_GRACE, LONG_CAPTURE_END_WAIT);
    return *slot;
}

// Runs the stepped loop's next handler; false, and a failure, when none came within the
// patience.
bool run_next_handler(std::string_view what)
{
    stepped_loop().restart();
    const bool ran = stepped_loop().run_one_for(test::CHILD_PATIENCE) == 1;
    EXPECT_TRUE(ran) << what << " was not noticed";
    return ran;
}

// Runs the stepped loop's handlers one at a time until the log holds a line that begins with
// `prefix`, and returns that line; nothing, and a failure, when the loop ran out of handlers
// first.
std::optional<std::string> run_handlers_until_line(std::string_view prefix)
{
    for (;;) {
        if (const auto found = test::lines_starting_with(prefix); !found.empty()) {
            return found.front();
        }
        if (!run_next_handler("the line \"" + std::string(prefix) + "\"")) {
            return std::nullopt;
        }
    }
}

// Runs the stepped loop on a thread of its own while it lives, and then what is left ready on
// it, so that the next test begins with nothing that an earlier one left.
class RunningLoop {
public:
    RunningLoop() : work_(stepped_loop().get_executor())
    {
        stepped_loop().restart();
        thread_ = std::thread([] { stepped_loop().run(); });
    }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
    ~RunningLoop()
    {
        work_.reset();
        stepped_loop().stop();
        thread_.join();
        stepped_loop().restart();
        stepped_loop().poll();
    }

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

class CaptureEndWait : public testing::Test {
protected:
    void TearDown() override
    {
        const RunningLoop loop;
        slot_with_long_capture_end_wait().stop();
    }
};

// A line that is not UTF-8 ends the capture while the program runs on (closing its standard
// error would not under Wine, where a program with a console of its own leaves another copy
// of it open until it ends). Once the slot has seen the capture end, a stop asks the
// program, which ends at the request: its end is recorded, and the stop answers, as soon as
// the end is noticed. The last line and the one that is not UTF-8 come in one write, so one
// read: the handler that logs the line ends the capture, and the capture tells the run of its
// end on the loop before anything else the test does comes there.
TEST_F(CaptureEndWait, AStopAfterTheCaptureEndedAnswersOnceTheProgramHasEnded)
{
    auto& slot = slot_with_long_capture_end_wait();
    ASSERT_EQ(start(slot, "raw:CUT ready\\n\\xff\\n;sleep:600000"), "");
    ASSERT_TRUE(run_handlers_until_line("CUT ready"));
    const auto running = slot.status();
    ASSERT_TRUE(running);
    ASSERT_EQ(running->state, ProgramState::running);

    const RunningLoop loop;
    auto stopped = std::async(std::launch::async, [&slot] { slot.stop(); });
    ASSERT_EQ(stopped.wait_for(test::CHILD_PATIENCE), std::future_status::ready)
        << "the stop waited out the capture end wait";
    const auto status = slot.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ProgramState::stopped);
    EXPECT_EQ(status->end, test::ENDED_UNHANDLED) << status->end.value;
    EXPECT_EQ(lines_from("CUT ready"), (std::vector<std::string>{"CUT ready"}));
}

// The program ends while a process it started holds its standard error: the end waits for
// the capture, and is recorded, with its end line last, as soon as the holder lets go. The
// program is ended once its holder's line is logged, so that its end is the next thing the
// loop sees (the holder writes nothing).
TEST_F(CaptureEndWait, AnEndBeforeTheCaptureEndedIsRecordedOnceTheCaptureEnds)
{
    auto& slot = slot_with_long_capture_end_wait();
    ASSERT_EQ(start(slot, "tag:HOLDER;hold:600000;sleep:600000"), "");
    const auto holder = run_handlers_until_line("HOLDER holder pid=");
    ASSERT_TRUE(holder);
    const auto running = slot.status();
    ASSERT_TRUE(running);
    test::end_process(running->pid);
    ASSERT_TRUE(run_next_handler("the program's end"));
    const auto ended = slot.status();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, ProgramState::running) << "the end did not wait for the capture";

    const RunningLoop loop;
    test::end_process(std::stoull(holder->substr(18)));
    const auto status = wait_for_recorded_end(slot);
    EXPECT_EQ(status.state, ProgramState::exited);
    EXPECT_EQ(status.end, test::ENDED_BY_FORCE);
    EXPECT_EQ(lines_from(*holder), (std::vector<std::string>{*holder, end_line(test::ENDED_BY_FORCE)}));
}

// Each of many short runs is seen to end, and none leaves a process or a handle behind.
TEST_F(ProgramLife, ManyShortRunsAreEachSeenAndLeaveNothingBehind)
{
    constexpr int RUNS = 20;
    ASSERT_EQ(start(test::slot(), "exit:0"), "");
    wait_for_recorded_end(test::slot());
    const auto handles_before = demo::open_handles().size();
    for (int run = 1; run <= RUNS; ++run) {
        ASSERT_EQ(start(test::slot(), "exit:" + std::to_string(run)), "");
        const auto status = wait_for_recorded_end(test::slot());
        ASSERT_EQ(status.end, (ProgramEnd{ProgramEnd::Cause::exit_code, static_cast<std::uint32_t>(run)}));
        EXPECT_EQ(test::lines_starting_with("[program]").back(),
                  "[program] ended with exit code " + std::to_string(run));
    }
    EXPECT_EQ(test::unreaped_children(), 0u);
    // The capture of the last run closes its pipe after it reported its end.
    const auto deadline = std::chrono::steady_clock::now() + test::CHILD_PATIENCE;
    while (demo::open_handles().size() > handles_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(demo::open_handles().size(), handles_before);
}

}  // namespace
}  // namespace tovra::hub
