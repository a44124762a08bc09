#pragma once

#include "service/net/event_loop.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>

namespace tovra::net {

// Gives the memory of a burst of connections back to the system once the burst has passed:
// once no connection has been held for RELEASE_DELAY, or once at most half of the most held
// since the last release are left, when that is a drop of LARGE_DROP or more. Connections
// often come in bursts, and a client that stays must not keep a flood's memory resident.
class MemoryRelease {
public:
    static constexpr std::chrono::seconds RELEASE_DELAY{1};
    static constexpr std::size_t LARGE_DROP = 256;

    // `held` is the count of connections held, kept by the caller; the release waits on
    // `executor`'s loop.
    MemoryRelease(LoopExecutor executor, const std::atomic<std::size_t>& held);
    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;

    // After the count rose; from one thread only (the accept loop's).
    void connection_opened() noexcept;
    // After the count fell; from any thread.
    void connection_closed();

private:
    bool burst_over() const noexcept;
    void release_soon();

    const std::atomic<std::size_t>& held_;
    // The most held since memory last went back to the system.
    std::atomic<std::size_t> peak_held_{0};
    // On the executor's loop only.
    LoopTimer timer_;
    bool scheduled_ = false;
};

}  // namespace tovra::net
