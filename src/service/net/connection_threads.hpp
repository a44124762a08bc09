#pragma once

#include "service/hub/hub.hpp"
#include "service/net/connection_registry.hpp"
#include "service/net/event_loop.hpp"
#include "service/os/owners.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace tovra::net {

// The threads of the control API. Each connection thread runs an event loop of its own, and
// each connection is served by one of them, in turn: handlers of a connection never pass
// between threads, and the threads share no scheduler and take no lock to run them. Work
// that may block (hashing a start's file, waiting for a program's end) runs on threads of
// its own, where it cannot keep a ping waiting. Once no connection is left, or most of a
// flood's have ended, the memory they used goes back to the system.
class ConnectionThreads {
public:
    // At least one connection thread, also when asked for none. A thread that cannot be
    // created throws std::system_error.
    explicit ConnectionThreads(std::size_t connection_threads);
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;
    // Stops every loop and joins its threads.
    ~ConnectionThreads();

    // Gives every loop what its connections share: the hub that answers their requests, and
    // how long one may stay silent before it is closed (see ConnectionContext). Called once,
    // before the first serve().
    void start_serving(hub::Hub& hub, std::chrono::milliseconds idle_bound);

    // Starts an accepted connection on the next loop, where it stays for its whole life.
    // Returns an error only when the socket cannot join that loop, a want of the system's
    // resources that the accept loop treats as a failed accept; a connection found unusable
    // is closed, which is no error: the others go on.
    boost::system::error_code serve(os::UniqueSocket accepted);

    // Closes a batch of connections on every loop to make room for a newcomer: reusable ones
    // if any loop has some, else those whose request stalls, never one whose request is with
    // a handler. Completes with how many it closed; their descriptors are freed once their
    // pending operations have completed.
    boost::asio::awaitable<std::size_t> make_room();

    // Connections from their accept until their end, over all loops.
    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }

    // How many connections have ended so far: a change tells that descriptors were freed.
    std::size_t connections_ended() const noexcept { return ended_.load(std::memory_order_relaxed); }

private:
    struct Loop;

    std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count);
    Loop& next_loop() noexcept;
    void stop_and_join() noexcept;
    bool all_loops_empty() const noexcept;
    bool held_few_since_peak() const noexcept;
    void on_connection_ended();
    boost::asio::awaitable<std::size_t> make_room_among(TrackedConnection::Standing standing);
    void release_memory_soon();

    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> next_{0};
    boost::asio::thread_pool slow_work_;
    std::atomic<std::size_t> held_{0};
    // The most held since memory last went back to the system.
    std::atomic<std::size_t> peak_held_{0};
    std::atomic<std::size_t> ended_{0};
    std::atomic<bool> stopping_{false};
    // On the first loop's thread only.
    LoopTimer release_timer_;
    bool release_scheduled_ = false;
};

}  // namespace tovra::net
