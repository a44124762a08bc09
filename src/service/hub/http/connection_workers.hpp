#pragma once

#include "service/hub/http/session_stream.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tovra::hub {

// The threads of the control API. Each connection thread runs an event loop of its own, and
// each connection is served by one of them, in turn: handlers of a connection never pass
// between threads, and the threads share no scheduler and take no lock to run them. Work
// that may block (hashing a start's file, waiting for a program's end) runs on threads of
// its own, where it cannot keep a ping waiting.
class ConnectionWorkers {
public:
    // A thread that cannot be created throws std::system_error.
    explicit ConnectionWorkers(std::size_t connection_threads);
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;
    // Stops every loop and joins its threads.
    ~ConnectionWorkers();

    // The loop for the next connection.
    SessionExecutor next_connection_executor() noexcept;
    SlowWorkExecutor slow_work_executor() noexcept { return slow_work_.get_executor(); }

    // Counts the connections being served: a second after the last has closed, the memory
    // they freed goes back to the system.
    void connection_opened() noexcept;
    void connection_closed() noexcept;

private:
    struct Loop {
        boost::asio::io_context context{1};
        boost::asio::executor_work_guard<SessionExecutor> keep_running{context.get_executor()};
        std::thread thread;
    };

    // At least one.
    static std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count);
    void stop_and_join() noexcept;
    void release_memory_soon();

    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> next_{0};
    boost::asio::thread_pool slow_work_;
    std::atomic<std::size_t> open_connections_{0};
    std::atomic<bool> stopping_{false};
    // On the first loop's thread only.
    SessionTimer release_timer_;
    bool release_scheduled_ = false;
};

}  // namespace tovra::hub
