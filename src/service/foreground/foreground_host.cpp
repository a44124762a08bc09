#include "service/foreground/foreground_host.hpp"

#include "service/net/control_server.hpp"
#include "service/runtime/host_runtime.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>

namespace tovra::service {
namespace {

boost::asio::awaitable<void> serve_or_exit(HostRuntime& runtime, hub::Hub& hub, net::ServingBounds bounds)
{
    if (const auto bind_error = co_await runtime.serve(hub, bounds)) {
        net::write_bind_failure(bind_error);
        std::_Exit(1);
    }
}

}  // namespace

// Out of this noexcept function, an internal failure (a thread that cannot be created, an
// exception out of a handler) ends the process.
int serve_in_foreground(net::ServingBounds bounds, hub::Hub::Settings settings) noexcept
{
    HostRuntime runtime;
    auto& hub = hub::Hub::create(runtime.io().get_executor(), settings);
    boost::asio::signal_set stop_signals(runtime.io(), SIGTERM, SIGINT);
    stop_signals.async_wait([](const boost::system::error_code&, int) { std::_Exit(0); });
    runtime.run(serve_or_exit(runtime, hub, bounds));
    return 0;
}

}  // namespace tovra::service
