#pragma once

#include <cstddef>

namespace tovra::os {

// The processors this process may run on, at least one: on Linux the count of its affinity
// mask (under `taskset -c 0,1`, 2 on a machine of 15), on Windows the processors of its
// group that its affinity allows.
std::size_t usable_processors() noexcept;

// Descriptors (on Windows, handles) the process holds open now.
std::size_t open_descriptors() noexcept;

}  // namespace tovra::os
