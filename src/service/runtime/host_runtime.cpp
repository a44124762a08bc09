#include "service/runtime/host_runtime.hpp"

#include "service/net/control_server.hpp"

#include <thread>

namespace tovra::service {

// The system may report no processor count (0): the connection threads are then one.
HostRuntime::HostRuntime() : threads_(std::thread::hardware_concurrency()) {}

boost::asio::awaitable<boost::system::error_code> HostRuntime::serve(hub::Hub& hub, net::ServingBounds bounds)
{
    co_return co_await net::serve_control_api(threads_, hub, bounds);
}

}  // namespace tovra::service
