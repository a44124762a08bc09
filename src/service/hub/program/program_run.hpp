#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/program_process.hpp"
#include "service/hub/program/program_status.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tovra::hub {

// The service's capture end wait: how long after a program's end its capture may still run
// before the end is recorded all the same. Something other than the program (a process it
// started) may hold its standard error open.
inline constexpr std::chrono::milliseconds CAPTURE_END_WAIT{1000};

// One started program, from its creation until its end is recorded. The end is recorded,
// and for an end the helper did not cause logged, at one moment: once the program has ended
// and its capture has ended, or the capture end wait after the end. The end line thus
// follows every line the program wrote.
//
// The notice of the end and of the capture's end, and the recording, run on the executor
// given at the start, which must be driven for as long as the process lives; they take only
// this run's lock (and the log's under it), never the slot's.
class ProgramRun : public std::enable_shared_from_this<ProgramRun> {
public:
    // Records `process` as running since now and starts waiting for its end; its end is
    // recorded at the latest `capture_end_wait` after it.
    static std::shared_ptr<ProgramRun> start(const boost::asio::any_io_executor& executor, ProgramProcess process,
                                             LogBuffer& log, std::chrono::milliseconds capture_end_wait);

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    ProgramStatus status() const;

    // The capture of the program's standard error has ended. From any thread.
    void capture_ended();

    // Asks the program to end, waits up to `grace` for its end, then ends it by force if it is
    // still alive; returns once its end is recorded. With no grace, it is forced at once. An
    // end that was already pending is recorded as the program's own. Blocks its thread.
    void stop(std::chrono::milliseconds grace);

private:
    ProgramRun(const boost::asio::any_io_executor& executor, ProgramProcess process, LogBuffer& log,
               std::chrono::milliseconds capture_end_wait);

    void ended(ProgramEnd end);
    void record_end();
    bool recorded() const { return status_.state != ProgramState::running; }

    const boost::asio::any_io_executor executor_;
    LogBuffer& log_;
    const std::chrono::milliseconds capture_end_wait_;
    // Used on the executor only.
    boost::asio::steady_timer capture_wait_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ProgramProcess process_;
    ProgramStatus status_;
    std::optional<ProgramEnd> end_;  // noticed, perhaps not yet recorded
    bool capture_ended_ = false;
    bool stopping_ = false;  // from here on, an end counts as stopped
    bool forced_ = false;
};

}  // namespace tovra::hub
