#pragma once

#include "service/hub/hub.hpp"
#include "service/net/connection_threads.hpp"
#include "service/net/limits.hpp"
#include "service/net/listener.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <exception>
#include <optional>

namespace tovra::service {

// What every host serves the control API with: the accept loop's event loop, driven by the
// host's own thread in run(), and the connection threads. A host starts the threads, then
// opens the port, then serves: everything that may fail for want of the system's resources
// is open before the port says that the helper is there.
class HostRuntime {
public:
    HostRuntime() = default;
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    boost::asio::io_context& io() noexcept { return io_; }

    // Starts `count` connection threads (at least one) serving the requests of `hub` within
    // `bounds`, each with its event loop's own descriptors open; the system's error when a
    // loop cannot open them (no descriptor left, say). A thread that cannot be created
    // throws std::system_error.
    boost::system::error_code start_connection_threads(std::size_t count, hub::Hub& hub, net::ServingBounds bounds);

    // Opens the control API's port on the accept loop; the error that kept it closed otherwise.
    boost::system::result<net::Listener> open_port(net::ListenerOptions options = {});

    // Serves the control API on `listener` with the threads started, within `bounds`; never
    // completes.
    boost::asio::awaitable<void> serve(net::ServingBounds bounds, net::Listener listener);

    // Drives `body` on the accept loop, on the calling thread, until the loop has no work
    // left. What `body` completes with is dropped; an exception out of it is an internal
    // failure, rethrown here.
    template <class Result>
    void run(boost::asio::awaitable<Result> body)
    {
        boost::asio::co_spawn(io_, std::move(body), [](std::exception_ptr failure, auto&&...) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
        io_.run();
    }

private:
    boost::asio::io_context io_{1};
    std::optional<net::ConnectionThreads> threads_;
};

}  // namespace tovra::service
