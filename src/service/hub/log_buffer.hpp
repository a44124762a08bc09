#pragma once

#include <cstddef>
#include <string>

namespace tovra::hub {

// The service's one log: the newest LOG_CAPACITY messages, in memory only.
inline constexpr std::size_t LOG_CAPACITY = 100;

// Adds a message as the newest entry, dropping the oldest when the log is full.
// Callable from any thread.
void append_log(std::string message);

// The whole log, oldest entry first. Every entry ends with "\n" and the entries are
// joined with "\n", so consecutive messages are separated by an empty line.
std::string snapshot_log();

}  // namespace tovra::hub
