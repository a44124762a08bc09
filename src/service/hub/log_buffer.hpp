#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace tovra::hub {

inline constexpr std::size_t LOG_CAPACITY = 100;

// The service's log: the newest LOG_CAPACITY messages, in memory only. Used from any
// thread; its lock is a leaf, taken with no other held under it.
class LogBuffer {
public:
    // Adds a message as the newest entry, dropping the oldest when the log is full.
    void append_log(std::string message);

    // The whole log, oldest entry first. Every entry ends with "\n" and the entries are
    // joined with "\n", so consecutive messages are separated by an empty line.
    std::string snapshot_log() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> entries_;
};

}  // namespace tovra::hub
