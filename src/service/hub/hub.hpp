#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/events.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/start_params.hpp"
#include "service/hub/approval/approval.hpp"
#include "service/hub/program/program_slot.hpp"
#include "service/hub/tun_metric/tun_metric.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace tovra::hub {

// The control API's state, the log and the managed program's slot, with its operations.
// Each answers 200; what went wrong in an operation is told in its text. A start and a stop
// block their thread while they work.
// A hub is made by create() and never destroyed: the notice of a program's end, which it
// does not own, refers to its log until it comes.
class Hub {
public:
    struct Settings {
        // How a start's file is approved: the service's gate unless a host asks otherwise.
        GateOptions gate;
        std::chrono::milliseconds stop_grace = STOP_GRACE;
        std::chrono::milliseconds capture_end_wait = CAPTURE_END_WAIT;
    };

    // `executor` is where the hub's own work runs, one handler at a time: the ends of the
    // programs it starts are noticed there, their standard error is captured there, and the
    // metric adjuster's runs pause and read there. The hosts give it the accept loop's event
    // loop, driven by one thread, which never waits for a child's creation. It must be driven
    // for as long as the process lives.
    static Hub& create(boost::asio::any_io_executor executor, Settings settings);
    static Hub& create(boost::asio::any_io_executor executor) { return create(std::move(executor), Settings{}); }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    ControlResponse handle_ping() const;
    ControlResponse handle_start(const StartParams& params);
    ControlResponse handle_stop();
    ControlResponse handle_logs() const;
    // Answers at once, also while a stop waits for its program.
    ControlResponse handle_status() const;
    // What the log holds numbered after query.after, at once: the query's wait is its caller's
    // (see wait_for_events).
    ControlResponse handle_events(const EventsQuery& query) const;

    // Registers `waiter` to be woken by the next entry or program change, unless
    // handle_events({after}) has something to tell already (false then). See LogBuffer.
    bool wait_for_events(std::uint64_t after, LogWaiter& waiter) { return log_.wait_for_newer(after, waiter); }
    void stop_waiting(LogWaiter& waiter) noexcept { log_.stop_waiting(waiter); }

    // For the connection fuzz target, whose hub starts no program: entries that wake waits.
    void append_log(std::string message) { log_.append_log(std::move(message)); }

private:
    Hub(boost::asio::any_io_executor executor, Settings settings) noexcept
        : gate_(std::move(settings.gate)),
          program_slot_(log_, executor, settings.stop_grace, settings.capture_end_wait),
          metric_adjuster_(log_, std::move(executor))
    {
    }
    ~Hub() = default;

    const GateOptions gate_;
    LogBuffer log_;
    ProgramSlot program_slot_;
    TunMetricAdjuster metric_adjuster_;
};

}  // namespace tovra::hub
