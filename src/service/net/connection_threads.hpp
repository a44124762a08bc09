#pragma once

#include "service/hub/hub.hpp"
#include "service/net/event_loop.hpp"
#include "service/net/memory_release.hpp"
#include "service/net/slow_work.hpp"
#include "service/os/owners.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace tovra::net {

// The threads of the control API. Each connection thread runs an event loop of its own, and
// each connection is served by one of them: handlers of a connection never pass between
// threads, and the threads share no scheduler and take no lock to run them.
class ConnectionThreads {
public:
    // At least one connection thread, also when asked for none, each serving the requests of
    // its connections with `hub` and closing a connection after `idle_bound` of silence (see
    // ConnectionContext). A loop that cannot open its event loop's descriptors throws
    // boost::system::system_error; a thread that cannot be created, std::system_error.
    ConnectionThreads(std::size_t connection_threads, hub::Hub& hub, std::chrono::milliseconds idle_bound);
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;
    // Stops every loop and joins its threads.
    ~ConnectionThreads();

    // A newcomer joins the first loop that holds fewer connections than this, and once every
    // loop holds as many, the loop that holds fewest. Most of what a request on a loopback
    // connection costs is the wake-up of the thread that answers it: a thread that serves
    // several busy connections finds the next request already there far more often than
    // threads that serve one each and sleep between their requests, and one loop answers
    // some hundreds of thousands of pings a second. Past this many on each, a crowd is spread
    // over every thread.
    static constexpr std::size_t CONNECTIONS_BEFORE_NEXT_LOOP = 16;

    // Starts an accepted connection on the loop it joins, where it stays for its whole life.
    // Returns an error only when the socket cannot join that loop, a want of the system's
    // resources that the accept loop treats as a failed accept (nothing of the set-up throws
    // out of here); a connection found unusable is closed, which is no error: the others go on.
    boost::system::error_code serve(os::UniqueSocket accepted);

    // Has every loop close a batch of its connections to make room for a newcomer (see
    // ConnectionLists::make_room); never one whose request is with a handler. Completes with
    // how many were closed, their descriptors freed.
    boost::asio::awaitable<std::size_t> make_room();

    // Connections from their accept until their close, over all loops.
    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }

private:
    struct Loop;

    std::vector<std::unique_ptr<Loop>> make_loops(std::size_t count, hub::Hub& hub,
                                                  std::chrono::milliseconds idle_bound);
    Loop& loop_for_newcomer() noexcept;
    boost::system::error_code serve_on(Loop& loop, os::UniqueSocket accepted);
    void stop_and_join() noexcept;
    void on_connection_closed(Loop& loop);

    std::atomic<std::size_t> held_{0};
    // Ended once the loops' threads are joined, before the loops go: work it drops refers
    // to their connections.
    SlowWork slow_work_;
    std::vector<std::unique_ptr<Loop>> loops_;
    MemoryRelease memory_release_;
};

// Writes the line "error starting the connection threads: <cause>" to standard error. A host
// whose threads cannot start ends the process with exit code 1, as one without its port does.
void write_connection_threads_failure(const boost::system::error_code& ec);

}  // namespace tovra::net
