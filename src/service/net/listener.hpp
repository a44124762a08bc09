#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include "service/os/owners.hpp"

#include <memory>

namespace tovra::net {

// The listening socket of the control API. Neither it nor the connections it accepts are
// ever inherited by a child process: the managed program is created with handle
// inheritance for its pipe, and a connection held open by a child would never close.
class Listener {
public:
    // Opens a non-blocking socket listening on `endpoint`, waited on by `executor`'s reactor.
    static boost::system::result<Listener> open(const boost::asio::any_io_executor& executor,
                                                const boost::asio::ip::tcp::endpoint& endpoint);

    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // Completes when a connection may be pending, or with the error of the wait.
    boost::asio::awaitable<boost::system::error_code> wait_for_connection();

    // Accepts one pending connection; would_block when there was none after all.
    boost::system::result<os::UniqueSocket> accept();

    // Whether an accept failed because the process or the system has no descriptor (or, on
    // Windows, no socket buffer) left for the connection, which stays pending meanwhile.
    static bool is_out_of_descriptors(const boost::system::error_code& ec) noexcept;

private:
    struct State;
    explicit Listener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovra::net
