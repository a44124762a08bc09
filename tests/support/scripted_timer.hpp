#pragma once

#include "harness_check.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace tovra::support {

class ScriptedTimer;

// The steady clock of connections over a ScriptedStream: it stands still until the harness
// moves it, so that a connection's deadline comes when its test says, however slowly the
// machine runs. One for the process: the harnesses run one connection at a time.
class ScriptedClock {
public:
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ScriptedClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept { return now_; }

    // Moves the time on; each timer whose expiry it reaches completes, on its executor.
    static void advance(duration by);

private:
    friend class ScriptedTimer;

    static inline time_point now_{};
    static inline std::vector<ScriptedTimer*> timers_;
};

// A timer of ScriptedClock with the calls a connection makes of Asio's: it expires when the
// clock is moved past its expiry, or at once if it stands there already. Its wait is a wait on
// an Asio timer that never expires by itself, cancelled when the time comes: the handler lives
// in the loop, as with Asio's own timers, and a loop that ends destroys it, and what it holds.
class ScriptedTimer {
public:
    using clock_type = ScriptedClock;
    using time_point = clock_type::time_point;
    using executor_type = boost::asio::any_io_executor;

    explicit ScriptedTimer(executor_type executor)
        : timer_(std::move(executor), boost::asio::steady_timer::time_point::max())
    {
        ScriptedClock::timers_.push_back(this);
    }
    ~ScriptedTimer() { std::erase(ScriptedClock::timers_, this); }
    ScriptedTimer(const ScriptedTimer&) = delete;
    ScriptedTimer& operator=(const ScriptedTimer&) = delete;

    time_point expiry() const { return expiry_; }

    // As with Asio's, a wait under way ends with operation_aborted.
    void expires_at(time_point at)
    {
        cancel();
        expiry_ = at;
    }

    void cancel()
    {
        expired_.reset();
        timer_.cancel();
    }

    template <class Done>
    void async_wait(Done&& done)
    {
        require(!expired_, "one wait at a time");
        expired_ = std::make_shared<bool>(false);
        timer_.async_wait([expired = expired_, done = std::forward<Done>(done)](boost::system::error_code ec) mutable {
            done(*expired ? boost::system::error_code() : ec);
        });
        expire_if_due();
    }

private:
    friend class ScriptedClock;

    void expire_if_due()
    {
        if (expired_ && expiry_ <= ScriptedClock::now()) {
            *std::exchange(expired_, {}) = true;
            timer_.cancel();
        }
    }

    boost::asio::steady_timer timer_;
    time_point expiry_{};
    // The wait under way, told whether its end is the expiry or a cancel.
    std::shared_ptr<bool> expired_;
};

inline void ScriptedClock::advance(duration by)
{
    now_ += by;
    for (auto* timer : timers_) {
        timer->expire_if_due();
    }
}

}  // namespace tovra::support
