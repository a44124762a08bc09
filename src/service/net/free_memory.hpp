#pragma once

namespace tovra::net {

// Gives memory that the process has freed back to the system, where the allocator keeps it
// otherwise: a resident service shrinks again after a burst of connections.
void release_free_memory() noexcept;

}  // namespace tovra::net
