#pragma once

#include "service/hub/hub.hpp"
#include "service/net/limits.hpp"
#include "service/net/listener.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include <exception>

namespace tovra::service {

// What every host serves the control API with: the accept loop's event loop, driven by the
// host's own thread in run(), and, once serving, the connection threads, one per processor.
class HostRuntime {
public:
    HostRuntime() = default;
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    boost::asio::io_context& io() noexcept { return io_; }

    // Opens the control API's port on the accept loop; the error that kept it closed otherwise.
    boost::system::result<net::Listener> open_port();

    // Serves the control API of `hub` on `listener` within `bounds`; never completes. A
    // thread that cannot be created throws std::system_error.
    boost::asio::awaitable<void> serve(hub::Hub& hub, net::ServingBounds bounds, net::Listener listener);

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
};

}  // namespace tovra::service
