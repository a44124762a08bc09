/*
 * Compares the connections held with their recorded peak and, when enough have closed, frees
 * memory after a delay. Closing threads read only the atomic counts; the timer and its flag are
 * left to the loop.
 */
#include "service/net/memory_release.hpp"

#include "service/net/free_memory.hpp"

#include <boost/asio/post.hpp>

namespace tovra::net {

MemoryRelease::MemoryRelease(LoopExecutor executor, const std::atomic<std::size_t>& held)
    : held_(held), timer_(std::move(executor))
{
}

void MemoryRelease::connection_opened() noexcept
{
    // Only the accept loop raises the count: no other thread raises the peak meanwhile.
    const auto held = held_.load(std::memory_order_relaxed);
    if (held > peak_held_.load(std::memory_order_relaxed)) {
        peak_held_.store(held, std::memory_order_relaxed);
    }
}

void MemoryRelease::connection_closed()
{
    if (burst_over()) {
        boost::asio::post(timer_.get_executor(), [this] { release_soon(); });
    }
}

bool MemoryRelease::burst_over() const noexcept
{
    const auto peak = peak_held_.load(std::memory_order_relaxed);
    const auto held = held_.load(std::memory_order_relaxed);
    // From a peak of 600, 300 left is a drop of 300 and passes; from 400, 150 left is a drop of
    // 250 and does not. Should the count run ahead of the peak, the subtraction wraps but the
    // second test fails.
    return held == 0 || (peak - held >= LARGE_DROP && held <= peak / 2);
}

void MemoryRelease::release_soon()
{
    // Closings during the wait share the pending timer and do not push it back.
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    timer_.expires_after(RELEASE_DELAY);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        scheduled_ = false;
        // Connections may have arrived during the delay, so the drop is tested again.
        if (!ec && burst_over()) {
            release_free_memory();
            peak_held_.store(held_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
    });
}

}  // namespace tovra::net
