#pragma once

#include "service/net/connection_registry.hpp"
#include "service/net/event_loop.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tovra::net {

// The threads of the control API. Each connection thread runs an event loop of its own, and
// each connection is served by one of them, in turn: handlers of a connection never pass
// between threads, and the threads share no scheduler and take no lock to run them. Work
// that may block (hashing a start's file, waiting for a program's end) runs on threads of
// its own, where it cannot keep a ping waiting.
class ConnectionWorkers {
public:
    struct Loop {
        // Declared first, so that it outlives the connections that the loop's destruction ends.
        ConnectionRegistry registry;
        boost::asio::io_context context{1};
        boost::asio::executor_work_guard<LoopExecutor> keep_running{context.get_executor()};
        std::thread thread;

        explicit Loop(std::function<void()> on_connection_ended) : registry(std::move(on_connection_ended)) {}
    };

    // A thread that cannot be created throws std::system_error.
    explicit ConnectionWorkers(std::size_t connection_threads);
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
    // Stops every loop and joins its threads.
    ~ConnectionWorkers();

    // The loop for the next connection.
    Loop& next_loop() noexcept;
    boost::asio::thread_pool::executor_type slow_work_executor() noexcept { return slow_work_.get_executor(); }

    // Closes the `count` connections that have been idle longest over all loops, or every
    // idle one if there are fewer, and completes with how many it closed: their descriptors
    // are free by then.
    boost::asio::awaitable<std::size_t> close_idle_connections(std::size_t count);

    // How many connections have ended so far: a change tells that descriptors were freed.
    std::size_t connections_ended() const noexcept { return ended_.load(std::memory_order_relaxed); }

private:
    // At least one.
    std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count);
    void stop_and_join() noexcept;
    bool all_loops_empty() const noexcept;
    void on_connection_ended();
    void release_memory_soon();

    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> next_{0};
    boost::asio::thread_pool slow_work_;
    std::atomic<std::size_t> ended_{0};
    std::atomic<bool> stopping_{false};
    // On the first loop's thread only.
    LoopTimer release_timer_;
    bool release_scheduled_ = false;
};

}  // namespace tovra::net
