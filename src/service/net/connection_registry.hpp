#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <vector>

namespace tovra::net {

class ConnectionRegistry;

// What a connection thread knows of each connection it serves: enough to close the ones
// that wait for nothing when the process runs out of descriptors.
class TrackedConnection {
public:
    TrackedConnection(const TrackedConnection&) = delete;
    TrackedConnection& operator=(const TrackedConnection&) = delete;

    std::chrono::steady_clock::time_point last_activity() const noexcept { return last_activity_; }
    // Nothing of a request received, none with a handler, nothing left to send.
    virtual bool is_idle() const noexcept = 0;
    // Closes the socket at once, freeing its descriptor.
    virtual void close() noexcept = 0;

protected:
    explicit TrackedConnection(ConnectionRegistry& registry);
    ~TrackedConnection();

    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();

private:
    ConnectionRegistry& registry_;
    std::list<TrackedConnection*>::iterator entry_;
};

// The connections of one connection thread, used on that thread only, apart from their
// count.
class ConnectionRegistry {
public:
    // `on_removed` runs each time a connection leaves, on this registry's thread.
    explicit ConnectionRegistry(std::function<void()> on_removed = {});
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Read from any thread.
    std::size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }

    // When the idle connections last received or sent a byte, the longest idle first, at
    // most `count` of them.
    std::vector<std::chrono::steady_clock::time_point> idle_since(std::size_t count) const;
    // Closes the `count` longest idle connections, or all idle ones if fewer; returns how
    // many it closed.
    std::size_t close_longest_idle(std::size_t count);

private:
    friend class TrackedConnection;

    std::list<TrackedConnection*>::iterator add(TrackedConnection* connection);
    void remove(std::list<TrackedConnection*>::iterator entry) noexcept;
    std::vector<TrackedConnection*> longest_idle(std::size_t count) const;

    std::list<TrackedConnection*> connections_;
    std::atomic<std::size_t> size_{0};
    std::function<void()> on_removed_;
};

}  // namespace tovra::net
