#include "service/hub/http/connection_workers.hpp"

#include "service/hub/free_memory.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace tovra::hub {
namespace {

// Starts that hash at the same time each get a thread, up to this many; further ones wait.
constexpr std::size_t SLOW_WORK_THREADS = 4;
// Connections often come in bursts: memory goes back once none has been open for this long.
constexpr std::chrono::seconds RELEASE_DELAY{1};

}  // namespace

std::vector<std::unique_ptr<ConnectionWorkers::Loop>> ConnectionWorkers::make_loops(std::size_t count)
{
    std::vector<std::unique_ptr<Loop>> loops;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops.push_back(std::make_unique<Loop>());
    }
    return loops;
}

ConnectionWorkers::ConnectionWorkers(std::size_t connection_threads)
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

ConnectionWorkers::~ConnectionWorkers() { stop_and_join(); }

void ConnectionWorkers::stop_and_join() noexcept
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

SessionExecutor ConnectionWorkers::next_connection_executor() noexcept
{
    return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context.get_executor();
}

void ConnectionWorkers::connection_opened() noexcept { open_connections_.fetch_add(1, std::memory_order_relaxed); }

void ConnectionWorkers::connection_closed() noexcept
{
    // While the loops are destroyed, their connections close with them: nothing to release.
    if (open_connections_.fetch_sub(1, std::memory_order_relaxed) == 1 && !stopping_) {
        boost::asio::post(release_timer_.get_executor(), [this] { release_memory_soon(); });
    }
}

void ConnectionWorkers::release_memory_soon()
{
    if (release_scheduled_) {
        return;
    }
    release_scheduled_ = true;
    release_timer_.expires_after(RELEASE_DELAY);
    release_timer_.async_wait([this](const boost::system::error_code& ec) {
        release_scheduled_ = false;
        if (!ec && open_connections_.load(std::memory_order_relaxed) == 0) {
            release_free_memory();
        }
    });
}

}  // namespace tovra::hub
