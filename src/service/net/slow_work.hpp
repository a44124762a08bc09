#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <optional>

namespace tovra::net {

// The threads where requests that may block run (hashing a start's file, waiting for a
// program's end; see hub::Routing::may_block), where they cannot keep a ping waiting.
class SlowWork {
public:
    // Starts that hash at the same time each get a thread, up to this many; further ones wait.
    static constexpr std::size_t THREADS = 4;

    SlowWork() : pool_(std::in_place, THREADS) {}
    SlowWork(const SlowWork&) = delete;
    SlowWork& operator=(const SlowWork&) = delete;

    boost::asio::any_io_executor executor() { return pool_->get_executor(); }

    // Waits for the work under way and drops the work not begun, with what it holds: the
    // owner calls it while what that work refers to is still there.
    void end() noexcept { pool_.reset(); }

private:
    std::optional<boost::asio::thread_pool> pool_;
};

}  // namespace tovra::net
