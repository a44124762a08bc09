#pragma once

#include <boost/intrusive/list.hpp>

#include <atomic>
#include <cstddef>
#include <functional>

namespace tovra::net {

class ConnectionRegistry;

// What a connection thread knows of each connection it serves: enough to close some when
// the helper holds as many as it may, or the process runs out of descriptors.
class TrackedConnection
    : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    TrackedConnection(const TrackedConnection&) = delete;
    TrackedConnection& operator=(const TrackedConnection&) = delete;

    enum class Standing {
        // Nothing of a request received, none with a handler, nothing left to send.
        Reusable,
        // A request arriving, or its answer not yet taken by the peer.
        Stalled,
        // A request with a handler, queued or running: never closed to make room.
        WithHandler,
        // Closed to make room; gone once its pending operations have completed.
        Closing,
    };

    Standing standing() const noexcept { return standing_; }

    // Closes the connection to make room for a newcomer: politely (a FIN, and on HTTP/2 a
    // GOAWAY) when it is reusable.
    void close_to_make_room() noexcept;

protected:
    explicit TrackedConnection(ConnectionRegistry& registry);
    ~TrackedConnection();

    // Called after every step of the connection. A change between reusable and not moves
    // the connection to the end of its thread's list.
    void set_standing(Standing standing) noexcept;

private:
    virtual void close_for_room(bool reusable) noexcept = 0;

    ConnectionRegistry& registry_;
    Standing standing_ = Standing::Reusable;
};

// The connections of one connection thread in the order they last became reusable or began
// a request, used on that thread only, apart from their count: making room takes from the
// front, the longest reusable first, then the longest stalled.
class ConnectionRegistry {
public:
    // `on_removed` runs each time a connection leaves, on this registry's thread.
    explicit ConnectionRegistry(std::function<void()> on_removed = {});
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Read from any thread.
    std::size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }

    // Closes up to a batch (an eighth of the connections held here, from 1 to 32) of those
    // of `standing`, the longest in it first; returns how many it closed.
    std::size_t make_room(TrackedConnection::Standing standing) noexcept;

private:
    friend class TrackedConnection;

    void add(TrackedConnection& connection) noexcept;
    void remove() noexcept;
    void move_to_back(TrackedConnection& connection) noexcept;

    boost::intrusive::list<TrackedConnection, boost::intrusive::constant_time_size<false>> connections_;
    std::atomic<std::size_t> size_{0};
    std::function<void()> on_removed_;
};

}  // namespace tovra::net
