#include "service/net/connection_threads.hpp"

#include "service/net/connection.hpp"
#include "service/net/connection_lists.hpp"
#include "service/net/limits.hpp"
#include "service/os/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace tovra::net {

struct ConnectionThreads::Loop {
    // Declared first, so that they outlive the connections that the loop's destruction ends.
    ConnectionLists lists;
    std::unique_ptr<char[]> read_buffer = std::make_unique_for_overwrite<char[]>(READ_SIZE);
    // Its connections from their accept until their close: the accept loop counts them in and
    // chooses a newcomer's loop by them; this loop counts them out.
    std::atomic<std::size_t> held{0};
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<LoopExecutor> keep_running{context.get_executor()};
    // Made with the loop, so that the loop opens now what it would otherwise open with its
    // first connection: on POSIX its reactor (an epoll, an eventfd and a timerfd), on Windows,
    // where the completion port opens with the context, the waitable timer and its thread.
    // Made here, a failure ends the host's start; made with a connection, it would end the
    // helper, and the descriptors kept back from connections could not count it.
    LoopTimer opened{context};
    std::thread thread;
    // What the loop's connections share.
    ConnectionContext connection_context;

    Loop(std::function<void(Loop&)> on_connection_closed, hub::Hub& hub, boost::asio::any_io_executor slow_work,
         std::chrono::milliseconds idle_bound)
        : lists([this, closed = std::move(on_connection_closed)] { closed(*this); }),
          connection_context{hub, lists, std::move(slow_work), idle_bound, std::span(read_buffer.get(), READ_SIZE)}
    {
    }
};

std::vector<std::unique_ptr<ConnectionThreads::Loop>> ConnectionThreads::make_loops(
    std::size_t count, hub::Hub& hub, std::chrono::milliseconds idle_bound)
{
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops.push_back(std::make_unique<Loop>([this](Loop& loop) { on_connection_closed(loop); }, hub,
                                               slow_work_.executor(), idle_bound));
    }
    return loops;
}

ConnectionThreads::ConnectionThreads(std::size_t connection_threads, hub::Hub& hub,
                                     std::chrono::milliseconds idle_bound)
    : loops_(make_loops(connection_threads, hub, idle_bound)),
      memory_release_(loops_.front()->context.get_executor(), held_)
{
    // The destructor does not run when a constructor throws, so threads already started are joined
    // here; destroying a joinable std::thread would end the process.
    try {
        for (auto& loop : loops_) {
            // An exception out of a handler is an internal failure: out of the thread's
            // function it ends the process.
            loop->thread = std::thread([&context = loop->context] { context.run(); });
        }
    } catch (...) {
        stop_and_join();
        throw;
    }
}

ConnectionThreads::~ConnectionThreads() { stop_and_join(); }

void ConnectionThreads::stop_and_join() noexcept
{
    // All loops are told to stop before the first join, so they wind down together.
    for (auto& loop : loops_) {
        loop->context.stop();
    }
    for (auto& loop : loops_) {
        // Not joinable when the constructor failed before starting this loop's thread.
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    slow_work_.end();
}

// On the accept loop, the only one that counts connections in: a count can only have fallen
// since it was read.
ConnectionThreads::Loop& ConnectionThreads::loop_for_newcomer() noexcept
{
    Loop* fewest = loops_.front().get();
    for (const auto& loop : loops_) {
        const auto count = loop->held.load(std::memory_order_relaxed);
        if (count < CONNECTIONS_BEFORE_NEXT_LOOP) {
            return *loop;
        }
        if (count < fewest->held.load(std::memory_order_relaxed)) {
            fewest = loop.get();
        }
    }
    return *fewest;
}

boost::system::error_code ConnectionThreads::serve(os::UniqueSocket accepted)
{
    try {
        return serve_on(loop_for_newcomer(), std::move(accepted));
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    }
}

boost::system::error_code ConnectionThreads::serve_on(Loop& loop, os::UniqueSocket accepted)
{
    LoopSocket socket(loop.context.get_executor());
    boost::system::error_code ec;
    socket.assign(boost::asio::ip::tcp::v4(), accepted.get(), ec);
    if (ec) {
        return ec;
    }
    accepted.release();
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);  // a failure costs only latency
    socket.local_endpoint(ec);
    if (ec) {
        socket.close(ec);  // this connection is unusable; the others go on
        return {};
    }
    held_.fetch_add(1, std::memory_order_relaxed);
    loop.held.fetch_add(1, std::memory_order_relaxed);
    memory_release_.connection_opened();
    boost::asio::post(loop.context, [socket = std::move(socket), &context = loop.connection_context]() mutable {
        std::make_shared<Connection>(std::move(socket), context)->start();
    });
    return {};
}

// Runs on the loop of the connection that has just closed.
void ConnectionThreads::on_connection_closed(Loop& loop)
{
    loop.held.fetch_sub(1, std::memory_order_relaxed);
    held_.fetch_sub(1, std::memory_order_relaxed);
    memory_release_.connection_closed();
}

// Each loop in turn, on its own thread: its lists are used there only.
boost::asio::awaitable<std::size_t> ConnectionThreads::make_room()
{
    std::size_t closed = 0;
    for (auto& loop : loops_) {
        // Waits for one loop before asking the next, without blocking the caller's thread. Loops
        // with 40 and 3 reusable connections close 5 and 1, so the sum is 6.
        closed += co_await boost::asio::co_spawn(
            loop->context,
            [&lists = loop->lists]() -> boost::asio::awaitable<std::size_t> { co_return lists.make_room(); },
            boost::asio::use_awaitable);
    }
    co_return closed;
}

void write_connection_threads_failure(const boost::system::error_code& ec)
{
    std::fprintf(stderr, "error starting the connection threads: %s\n",
                 os::error_text(static_cast<std::uint32_t>(ec.value())).c_str());
    std::fflush(stderr);
}

}  // namespace tovra::net
