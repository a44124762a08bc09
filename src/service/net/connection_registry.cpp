#include "service/net/connection_registry.hpp"

#include <algorithm>

namespace tovra::net {

TrackedConnection::TrackedConnection(ConnectionRegistry& registry) : registry_(registry), entry_(registry.add(this)) {}

TrackedConnection::~TrackedConnection() { registry_.remove(entry_); }

ConnectionRegistry::ConnectionRegistry(std::function<void()> on_removed) : on_removed_(std::move(on_removed)) {}

std::list<TrackedConnection*>::iterator ConnectionRegistry::add(TrackedConnection* connection)
{
    size_.fetch_add(1, std::memory_order_relaxed);
    return connections_.insert(connections_.end(), connection);
}

void ConnectionRegistry::remove(std::list<TrackedConnection*>::iterator entry) noexcept
{
    connections_.erase(entry);
    size_.fetch_sub(1, std::memory_order_relaxed);
    if (on_removed_) {
        on_removed_();
    }
}

std::vector<TrackedConnection*> ConnectionRegistry::longest_idle(std::size_t count) const
{
    std::vector<TrackedConnection*> idle;
    std::copy_if(connections_.begin(), connections_.end(), std::back_inserter(idle),
                 [](const TrackedConnection* connection) { return connection->is_idle(); });
    const auto kept = std::min(count, idle.size());
    std::partial_sort(
        idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(kept), idle.end(),
        [](const TrackedConnection* a, const TrackedConnection* b) { return a->last_activity() < b->last_activity(); });
    idle.resize(kept);
    return idle;
}

std::vector<std::chrono::steady_clock::time_point> ConnectionRegistry::idle_since(std::size_t count) const
{
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto* connection : longest_idle(count)) {
        times.push_back(connection->last_activity());
    }
    return times;
}

std::size_t ConnectionRegistry::close_longest_idle(std::size_t count)
{
    // A closed connection leaves the registry later, once its pending operations have
    // completed: the list is not changed while it is walked.
    const auto chosen = longest_idle(count);
    for (auto* connection : chosen) {
        connection->close();
    }
    return chosen.size();
}

}  // namespace tovra::net
