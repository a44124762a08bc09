#include "service/runtime/host_runtime.hpp"

#include "service/net/connection_threads.hpp"
#include "service/net/control_server.hpp"

#include <thread>

namespace tovra::service {

boost::system::result<net::Listener> HostRuntime::open_port() { return net::open_control_port(io_.get_executor()); }

boost::asio::awaitable<void> HostRuntime::serve(hub::Hub& hub, net::ServingBounds bounds, net::Listener listener)
{
    // The system may report no processor count (0): the connection threads are then one.
    net::ConnectionThreads threads(std::thread::hardware_concurrency(), hub, bounds.idle_bound);
    co_await net::serve_control_api(threads, bounds, std::move(listener));
}

}  // namespace tovra::service
