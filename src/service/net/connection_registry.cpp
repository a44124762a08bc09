#include "service/net/connection_registry.hpp"

#include <algorithm>

namespace tovra::net {
namespace {

// As nginx frees its reusable connections: a fraction of what is held, never all of a few.
constexpr std::size_t BATCH_FRACTION = 8;
constexpr std::size_t MAX_BATCH = 32;

}  // namespace

TrackedConnection::TrackedConnection(ConnectionRegistry& registry) : registry_(registry) { registry_.add(*this); }

// The hook unlinks the connection from the list.
TrackedConnection::~TrackedConnection() { registry_.remove(); }

void TrackedConnection::set_standing(Standing standing) noexcept
{
    if (standing_ == Standing::Closing) {
        return;
    }
    const bool was_reusable = standing_ == Standing::Reusable;
    standing_ = standing;
    if (was_reusable != (standing == Standing::Reusable)) {
        registry_.move_to_back(*this);
    }
}

void TrackedConnection::close_to_make_room() noexcept
{
    const bool reusable = standing_ == Standing::Reusable;
    standing_ = Standing::Closing;
    close_for_room(reusable);
}

ConnectionRegistry::ConnectionRegistry(std::function<void()> on_removed) : on_removed_(std::move(on_removed)) {}

void ConnectionRegistry::add(TrackedConnection& connection) noexcept
{
    size_.fetch_add(1, std::memory_order_relaxed);
    connections_.push_back(connection);
}

void ConnectionRegistry::remove() noexcept
{
    size_.fetch_sub(1, std::memory_order_relaxed);
    if (on_removed_) {
        on_removed_();
    }
}

void ConnectionRegistry::move_to_back(TrackedConnection& connection) noexcept
{
    connections_.erase(connections_.iterator_to(connection));
    connections_.push_back(connection);
}

std::size_t ConnectionRegistry::make_room(TrackedConnection::Standing standing) noexcept
{
    const auto batch = std::clamp<std::size_t>(size() / BATCH_FRACTION, 1, MAX_BATCH);
    std::size_t closed = 0;
    // A closed connection stays in the list, as Closing, until it is destroyed: the walk
    // never sees the list change.
    for (auto& connection : connections_) {
        if (closed == batch) {
            break;
        }
        if (connection.standing() == standing) {
            connection.close_to_make_room();
            ++closed;
        }
    }
    return closed;
}

}  // namespace tovra::net
