#include "service/hub/log_buffer.hpp"

#include <algorithm>

namespace tovra::hub {
namespace {

using Events = std::deque<LogEvent>;

// The first of `events` numbered after `after`.
Events::const_iterator first_after(const Events& events, std::uint64_t after)
{
    return std::upper_bound(events.begin(), events.end(), after,
                            [](std::uint64_t seq, const LogEvent& event) { return seq < event.seq; });
}

}  // namespace

void LogBuffer::append_log(std::string message)
{
    message.push_back('\n');
    const auto read = clock_();
    std::lock_guard lock(mutex_);
    append(entries_, LOG_CAPACITY, {LogEvent::Kind::entry, 0, std::max(read, newest_time_), std::move(message)});
}

void LogBuffer::append_program_change(std::chrono::system_clock::time_point time, std::string program)
{
    std::lock_guard lock(mutex_);
    append(program_changes_, PROGRAM_CHANGE_CAPACITY, {LogEvent::Kind::program_change, 0, time, std::move(program)});
}

// With the lock held: numbers the event, keeps it, and wakes every waiter.
void LogBuffer::append(std::deque<LogEvent>& events, std::size_t capacity, LogEvent event)
{
    if (events.size() == capacity) {
        events.pop_front();
    }
    event.seq = ++newest_;
    newest_time_ = std::max(newest_time_, event.time);
    events.push_back(std::move(event));
    while (!waiters_.empty()) {
        auto& waiter = waiters_.front();
        waiters_.pop_front();
        waiter.wake();
    }
}

std::string LogBuffer::snapshot_log() const
{
    std::lock_guard lock(mutex_);
    std::size_t size = entries_.empty() ? 0 : entries_.size() - 1;
    for (const auto& entry : entries_) {
        size += entry.text.size();
    }
    std::string text;
    text.reserve(size);
    for (const auto& entry : entries_) {
        if (!text.empty()) {
            text.push_back('\n');
        }
        text += entry.text;
    }
    return text;
}

// Entries and changes are each in the order of their numbers: the answer merges the two.
LogBuffer::EventsAfter LogBuffer::events_after(std::uint64_t after, std::size_t byte_bound) const
{
    EventsAfter answer;
    std::lock_guard lock(mutex_);
    if (after > newest_) {
        answer.reset = true;
        after = 0;
    }
    auto entry = first_after(entries_, after);
    auto change = first_after(program_changes_, after);
    std::size_t bytes = 0;
    while ((entry != entries_.end() || change != program_changes_.end()) &&
           (answer.events.empty() || bytes < byte_bound)) {
        const bool entry_first =
            change == program_changes_.end() || (entry != entries_.end() && entry->seq < change->seq);
        if (entry_first) {
            auto& copy = answer.events.emplace_back(*entry++);
            copy.text.pop_back();  // the line feed that ends it in the log
        } else {
            answer.events.push_back(*change++);
        }
        bytes += answer.events.back().text.size();
    }
    return answer;
}

bool LogBuffer::wait_for_newer(std::uint64_t after, LogWaiter& waiter)
{
    std::lock_guard lock(mutex_);
    // Newer ones are held, or the numbers began again since `after` (see events_after).
    if (after != newest_) {
        return false;
    }
    waiters_.push_back(waiter);
    return true;
}

void LogBuffer::stop_waiting(LogWaiter& waiter) noexcept
{
    std::lock_guard lock(mutex_);
    if (waiter.is_linked()) {
        waiters_.erase(waiters_.iterator_to(waiter));
    }
}

}  // namespace tovra::hub
