#include "service/runtime/host_runtime.hpp"

#include "service/net/control_server.hpp"

#include <boost/system/system_error.hpp>

namespace tovra::service {

boost::system::error_code HostRuntime::start_connection_threads(std::size_t count, hub::Hub& hub,
                                                                net::ServingBounds bounds)
{
    try {
        threads_.emplace(count, hub, bounds.idle_bound);
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    }
    return {};
}

boost::system::result<net::Listener> HostRuntime::open_port(net::ListenerOptions options)
{
    return net::open_control_port(io_.get_executor(), options);
}

boost::asio::awaitable<void> HostRuntime::serve(net::ServingBounds bounds, net::Listener listener)
{
    co_await net::serve_control_api(*threads_, bounds, std::move(listener));
}

}  // namespace tovra::service
