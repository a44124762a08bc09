#pragma once

#include "service/hub/log_buffer.hpp"
#include "service/hub/program/program_run.hpp"
#include "service/hub/work_list.hpp"
#include "service/os/owners.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace tovra::hub {

// The captures of the managed programs' standard error into the log, each from its program's
// start until the stream ends, which may come after the program's end: a process it started
// may hold the stream still. A capture reads on the executor given at its start (which runs
// one handler at a time), with no thread of its own, and tells its run once it has ended
// (ProgramRun::capture_ended). Captures still reading when this ends are cancelled (see
// WorkList).
class Captures {
public:
    explicit Captures(LogBuffer& log) noexcept;
    Captures(const Captures&) = delete;
    Captures& operator=(const Captures&) = delete;
    ~Captures();

    // Captures what comes through `error_output`, the reading end of `run`'s standard error,
    // into the log. From any thread.
    void start(const boost::asio::any_io_executor& executor, os::UniqueFile error_output,
               std::shared_ptr<ProgramRun> run);

private:
    class Capture;

    LogBuffer& log_;
    WorkList<Capture> running_;
};

}  // namespace tovra::hub
