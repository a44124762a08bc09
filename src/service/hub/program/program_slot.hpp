#pragma once

#include "service/hub/approval/approval.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/program/captures.hpp"
#include "service/hub/program/program_run.hpp"
#include "service/hub/program/program_status.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::hub {

// How long a stop waits for a program it asked to end before it ends it by force.
inline constexpr std::chrono::milliseconds STOP_GRACE{5000};

// The one managed program, with its start and stop. The capture of a program's standard error
// reads on `executor` and appends to `log` until the stream ends, possibly after the process
// has stopped the program; the slot owns the captures (see Captures). The ends of its
// programs are noticed on `executor`, and each is recorded at the latest `capture_end_wait`
// after it (see ProgramRun), which refers to `log` until then: the slot and its log must
// live as long as the process.
class ProgramSlot {
public:
    ProgramSlot(LogBuffer& log, boost::asio::any_io_executor executor,
                std::chrono::milliseconds stop_grace = STOP_GRACE,
                std::chrono::milliseconds capture_end_wait = CAPTURE_END_WAIT) noexcept
        : log_(log),
          executor_(std::move(executor)),
          stop_grace_(stop_grace),
          capture_end_wait_(capture_end_wait),
          captures_(log)
    {
    }
    ProgramSlot(const ProgramSlot&) = delete;
    ProgramSlot& operator=(const ProgramSlot&) = delete;

    // Stops the managed program that runs, if any (see stop), then starts the approved file
    // with arg as its one argument, together with its output capture. Returns "" when
    // started, else the error text (also logged). Starts are serialised: the previous
    // program's end has been recorded before the next one is created, and none is ever left
    // running unrecorded. A start cannot be reached without an approved executable, which
    // only approve makes: a fact the compiler checks, not a test.
    std::string start(ApprovedExecutable executable, std::string_view arg) noexcept;

    // Asks the managed program, if any, to end; ends it by force when it is still alive after
    // the stop grace; returns once its end has been recorded.
    void stop() noexcept;

    // The last program started, as it stands now; none before the first start. Never waits
    // for a start or a stop.
    std::optional<ProgramStatus> status() const;

private:
    // With lock_ held; nothing when no program was started or its end is recorded already.
    void stop_latest();
    std::string failed(std::string text);

    LogBuffer& log_;
    const boost::asio::any_io_executor executor_;
    const std::chrono::milliseconds stop_grace_;
    const std::chrono::milliseconds capture_end_wait_;
    // Held for a whole start or stop, including the wait for the previous program's end.
    std::mutex lock_;
    // Guards latest_, which is changed only while lock_ is held too.
    mutable std::mutex latest_lock_;
    std::shared_ptr<ProgramRun> latest_;
    Captures captures_;
};

}  // namespace tovra::hub
