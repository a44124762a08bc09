#include "service/net/connection_threads.hpp"

#include "service/net/connection.hpp"
#include "service/net/connection_registry.hpp"
#include "service/net/free_memory.hpp"
#include "service/net/limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace tovra::net {
namespace {

// Starts that hash at the same time each get a thread, up to this many; further ones wait.
constexpr std::size_t SLOW_WORK_THREADS = 4;
// Connections often come in bursts: memory goes back once none has been open for this long,
// or once at most half of the most held are left, when that is a drop of this many: a client
// that stays must not keep a flood's memory resident.
constexpr std::chrono::seconds RELEASE_DELAY{1};
constexpr std::size_t LARGE_DROP = 256;

}  // namespace

struct ConnectionThreads::Loop {
    // Declared first, so that it outlives the connections that the loop's destruction ends.
    ConnectionRegistry registry;
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<LoopExecutor> keep_running{context.get_executor()};
    std::thread thread;
    // What the loop's connections share, from the start of serving on.
    std::optional<ConnectionContext> connection_context;
    std::unique_ptr<char[]> read_buffer = std::make_unique_for_overwrite<char[]>(READ_SIZE);

    explicit Loop(std::function<void()> on_connection_ended) : registry(std::move(on_connection_ended)) {}
};

std::vector<std::unique_ptr<ConnectionThreads::Loop>> ConnectionThreads::make_loops(std::size_t count)
{
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops.push_back(std::make_unique<Loop>([this] { on_connection_ended(); }));
    }
    return loops;
}

ConnectionThreads::ConnectionThreads(std::size_t connection_threads)
    : loops_(make_loops(connection_threads)),
      slow_work_(SLOW_WORK_THREADS),
      release_timer_(loops_.front()->context.get_executor())
{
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
    stopping_ = true;
    for (auto& loop : loops_) {
        loop->context.stop();
    }
    for (auto& loop : loops_) {
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    slow_work_.stop();
    slow_work_.join();
}

ConnectionThreads::Loop& ConnectionThreads::next_loop() noexcept
{
    return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

void ConnectionThreads::start_serving(hub::Hub& hub, std::chrono::milliseconds idle_bound)
{
    for (auto& loop : loops_) {
        loop->connection_context.emplace(ConnectionContext{hub, loop->registry, slow_work_.get_executor(), idle_bound,
                                                           std::span(loop->read_buffer.get(), READ_SIZE)});
    }
}

boost::system::error_code ConnectionThreads::serve(os::UniqueSocket accepted)
{
    auto& loop = next_loop();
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
    // Only the accept loop adds: no other thread raises the peak meanwhile.
    const auto held = held_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (held > peak_held_.load(std::memory_order_relaxed)) {
        peak_held_.store(held, std::memory_order_relaxed);
    }
    boost::asio::post(loop.context, [socket = std::move(socket), &context = *loop.connection_context]() mutable {
        std::make_shared<Connection>(std::move(socket), context)->start();
    });
    return {};
}

bool ConnectionThreads::held_few_since_peak() const noexcept
{
    const auto peak = peak_held_.load(std::memory_order_relaxed);
    const auto held = held_.load(std::memory_order_relaxed);
    return peak - held >= LARGE_DROP && held <= peak / 2;
}

bool ConnectionThreads::all_loops_empty() const noexcept
{
    return std::all_of(loops_.begin(), loops_.end(), [](const auto& loop) { return loop->registry.size() == 0; });
}

// Runs on the loop of the connection that has just ended.
void ConnectionThreads::on_connection_ended()
{
    held_.fetch_sub(1, std::memory_order_relaxed);
    ended_.fetch_add(1, std::memory_order_relaxed);
    // While the loops are destroyed, their connections close with them: nothing to release.
    if (!stopping_ && (all_loops_empty() || held_few_since_peak())) {
        boost::asio::post(release_timer_.get_executor(), [this] { release_memory_soon(); });
    }
}

boost::asio::awaitable<std::size_t> ConnectionThreads::make_room()
{
    const auto closed = co_await make_room_among(TrackedConnection::Standing::Reusable);
    // Not a conditional expression: GCC 12 runs a co_await in the branch it did not choose,
    // which would close stalled requests even when reusable connections made the room.
    if (closed > 0) {
        co_return closed;
    }
    co_return co_await make_room_among(TrackedConnection::Standing::Stalled);
}

boost::asio::awaitable<std::size_t> ConnectionThreads::make_room_among(TrackedConnection::Standing standing)
{
    std::size_t closed = 0;
    for (auto& loop : loops_) {
        closed += co_await boost::asio::co_spawn(
            loop->context,
            [&registry = loop->registry, standing]() -> boost::asio::awaitable<std::size_t> {
                co_return registry.make_room(standing);
            },
            boost::asio::use_awaitable);
    }
    co_return closed;
}

void ConnectionThreads::release_memory_soon()
{
    if (release_scheduled_) {
        return;
    }
    release_scheduled_ = true;
    release_timer_.expires_after(RELEASE_DELAY);
    release_timer_.async_wait([this](const boost::system::error_code& ec) {
        release_scheduled_ = false;
        if (!ec && (all_loops_empty() || held_few_since_peak())) {
            release_free_memory();
            peak_held_.store(held_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
    });
}

}  // namespace tovra::net
