#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include "service/os/owners.hpp"

#include <cstddef>
#include <memory>

namespace tovra::net {

// How many connections may wait on the listening socket to be accepted.
inline constexpr int LISTEN_BACKLOG = 128;

// How the listener treats what it accepts.
struct ListenerOptions {
    // The first this many connections accepted are closed at once and reported as aborted, as
    // BSD and Windows report a connection reset while it waited to be accepted (Linux hands
    // such a connection over): a host used for tests sets it, so that the accept loop's path
    // for failed accepts runs on every system.
    std::size_t aborted_accepts = 0;
};

// The listening socket of the control API. Neither it nor the connections it accepts are
// inheritable: a connection held open by a child would never close. (Children are created
// inheriting only the handles their creation names, so this keeps a later mistake out.)
class Listener {
public:
    // Opens a non-blocking socket listening on `endpoint`, waited on by `executor`'s reactor.
    static boost::system::result<Listener> open(const boost::asio::any_io_executor& executor,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                ListenerOptions options);

    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // Completes when a connection may be pending, or with the error of the wait.
    boost::asio::awaitable<boost::system::error_code> wait_for_connection();

    // Accepts one pending connection; would_block when there was none after all.
    boost::system::result<os::UniqueSocket> accept();

    // Accepts one pending connection and closes it at once, so that the backlog moves on
    // when no connection can be held; on POSIX through a descriptor kept spare for this when
    // none is left. Whether one was accepted.
    bool turn_away() noexcept;

    // How many connections the helper may hold at once: `wanted`, and on POSIX no more than
    // the descriptors the process may open leave after those it holds now and those it may
    // need for itself later. Asked once every loop has opened its descriptors.
    static std::size_t connections_allowed(std::size_t wanted) noexcept;

    // Whether an accept failed because the process or the system has no descriptor (or, on
    // Windows, no socket buffer) left for the connection, which stays pending meanwhile.
    static bool is_out_of_descriptors(const boost::system::error_code& ec) noexcept;

private:
    struct State;
    explicit Listener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovra::net
