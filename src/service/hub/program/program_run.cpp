#include "service/hub/program/program_run.hpp"

#include "service/hub/program/program_json.hpp"

#include <boost/asio/post.hpp>

namespace tovra::hub {

ProgramRun::ProgramRun(const boost::asio::any_io_executor& executor, ProgramProcess process, LogBuffer& log,
                       std::chrono::milliseconds capture_end_wait)
    : executor_(executor),
      log_(log),
      capture_end_wait_(capture_end_wait),
      capture_wait_(executor),
      process_(std::move(process))
{
    status_.pid = process_.pid();
    status_.started = std::chrono::system_clock::now();
}

std::shared_ptr<ProgramRun> ProgramRun::start(const boost::asio::any_io_executor& executor, ProgramProcess process,
                                              LogBuffer& log, std::chrono::milliseconds capture_end_wait)
{
    std::shared_ptr<ProgramRun> run(new ProgramRun(executor, std::move(process), log, capture_end_wait));
    // Before the capture begins: the change comes before the program's first line.
    log.append_program_change(run->status_.started, program_json(run->status_));
    run->process_.notice_end(executor, [run](ProgramEnd end) { run->ended(end); });
    return run;
}

ProgramStatus ProgramRun::status() const
{
    const std::lock_guard lock(mutex_);
    return status_;
}

void ProgramRun::capture_ended()
{
    // Posted rather than done on the calling thread, because record_end cancels the timer, which
    // only the executor may use.
    boost::asio::post(executor_, [run = shared_from_this()] {
        const std::lock_guard lock(run->mutex_);
        run->capture_ended_ = true;
        if (run->end_) {
            run->record_end();
        }
    });
}

void ProgramRun::stop(std::chrono::milliseconds grace)
{
    std::unique_lock lock(mutex_);
    if (!end_) {
        stopping_ = true;
        // Released while asking, so that ended can take the lock meanwhile; an end noticed by then
        // satisfies the wait below at once.
        lock.unlock();
        const bool asked = grace.count() > 0 && process_.ask_to_end();
        lock.lock();
        if (asked) {
            changed_.wait_for(lock, grace, [this] { return end_.has_value(); });
        }
        // Under the lock, so that the end cannot be recorded between the force and its mark.
        if (!end_) {
            forced_ = process_.force_end();
        }
    }
    changed_.wait(lock, [this] { return recorded(); });
}

void ProgramRun::ended(ProgramEnd end)
{
    const std::lock_guard lock(mutex_);
    end_ = end;
    changed_.notify_all();
    if (capture_ended_) {
        record_end();
        return;
    }
    capture_wait_.expires_after(capture_end_wait_);
    capture_wait_.async_wait([run = shared_from_this()](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        const std::lock_guard run_lock(run->mutex_);
        run->record_end();
    });
}

// The caller holds mutex_, and end_ must be set.
void ProgramRun::record_end()
{
    // The timer's handler may already be queued when the capture's end records first. Cancelling
    // is then too late, and this check keeps the end from being recorded twice.
    if (recorded()) {
        return;
    }
    if (!stopping_) {
        log_.append_log(end_line(*end_));
    }
    // After the end line: the log's times follow its numbers.
    status_.state = stopping_ ? ProgramState::stopped : ProgramState::exited;
    status_.ended = std::chrono::system_clock::now();
    status_.end = *end_;
    status_.forced = forced_;
    log_.append_program_change(status_.ended, program_json(status_));
    capture_wait_.cancel();
    changed_.notify_all();
}

}  // namespace tovra::hub
