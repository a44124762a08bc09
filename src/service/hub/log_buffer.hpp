#pragma once

#include <boost/intrusive/list.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tovra::hub {

inline constexpr std::size_t LOG_CAPACITY = 100;
// The newest changes of the managed program held for the followers of the log, beside its
// entries: a change is rare, and a follower that comes back late still learns how the
// program stands.
inline constexpr std::size_t PROGRAM_CHANGE_CAPACITY = 100;

// One numbered item of what the log holds: an entry, or a change of the managed program.
struct LogEvent {
    enum class Kind { entry, program_change };
    Kind kind = Kind::entry;
    // 1, 2, ... since the process began, over entries and changes alike.
    std::uint64_t seq = 0;
    std::chrono::system_clock::time_point time;
    // An entry's message, without the line feed that ends it in the log; a change's program
    // as GET /status shows it, in JSON.
    std::string text;
};

// What a follower of the log is told when the log has something newer than it has seen.
// Registered with the log for one wake-up (see LogBuffer::wait_for_newer).
class LogWaiter : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> {
public:
    LogWaiter() = default;
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    // Called with the log's lock held, on the thread that appended: it must only hand the
    // news to its owner's thread, which reads the log afterwards, outside the lock.
    virtual void wake() noexcept = 0;

protected:
    ~LogWaiter() = default;
};

// Where the log takes the times of its entries from: the system's clock, or one that a test
// controls.
using LogClock = std::function<std::chrono::system_clock::time_point()>;

// The service's log: the newest LOG_CAPACITY messages, in memory only, and the newest
// changes of the managed program, numbered together in the order they came. Used from any
// thread; its lock is a leaf, taken with no other held under it (waking a waiter only posts).
class LogBuffer {
public:
    // The clock is read before the log's lock is taken, so that no append waits for another's
    // reading; it may append to the log itself.
    explicit LogBuffer(LogClock clock = std::chrono::system_clock::now) : clock_(std::move(clock)) {}
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    // Adds a message as the newest entry, dropping the oldest when the log is full. Its time
    // is the clock's, or the newest event's if that is later: another append may have come
    // first since the clock was read (or the clock was set back), and the times of the
    // entries follow their numbers.
    void append_log(std::string message);

    // Numbers a change of the managed program that happened at `time`; `program` is how the
    // program stands right after it, as GET /status shows it.
    void append_program_change(std::chrono::system_clock::time_point time, std::string program);

    // The whole log, oldest entry first. Every entry ends with "\n" and the entries are
    // joined with "\n", so consecutive messages are separated by an empty line.
    std::string snapshot_log() const;

    struct EventsAfter {
        // `after` was past the newest number (the numbers began again): the events are
        // everything held.
        bool reset = false;
        // Oldest first.
        std::vector<LogEvent> events;
    };
    // The events held that are numbered after `after`, oldest first, until their texts
    // together reach `byte_bound`: at least one, whatever its size.
    EventsAfter events_after(std::uint64_t after, std::size_t byte_bound) const;

    // Registers `waiter` to be woken, once, by the next entry or change, and answers true;
    // answers false, registering nothing, when events_after(after) has something to tell
    // already. The waiter stays registered until it is woken or stop_waiting is called.
    bool wait_for_newer(std::uint64_t after, LogWaiter& waiter);
    void stop_waiting(LogWaiter& waiter) noexcept;

private:
    void append(std::deque<LogEvent>& events, std::size_t capacity, LogEvent event);

    const LogClock clock_;
    mutable std::mutex mutex_;
    // Each entry's text ends with its line feed here, as snapshot_log joins them.
    std::deque<LogEvent> entries_;
    std::deque<LogEvent> program_changes_;
    std::uint64_t newest_ = 0;
    // The latest time an event has carried.
    std::chrono::system_clock::time_point newest_time_;
    boost::intrusive::list<LogWaiter, boost::intrusive::constant_time_size<false>> waiters_;
};

}  // namespace tovra::hub
