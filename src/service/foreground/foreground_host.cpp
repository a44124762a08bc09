#include "service/foreground/foreground_host.hpp"

#include "service/net/control_server.hpp"
#include "service/runtime/host_runtime.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>

namespace tovra::service {
// Out of this noexcept function, an internal failure (a thread that cannot be created, an
// exception out of a handler) ends the process.
int serve_in_foreground(const ForegroundHost& host) noexcept
{
    HostRuntime runtime;
    auto& hub = hub::Hub::create(runtime.io().get_executor(), host.settings);
    boost::asio::signal_set stop_signals(runtime.io(), SIGTERM, SIGINT);
    stop_signals.async_wait([](const boost::system::error_code&, int) { std::_Exit(0); });
    if (const auto ec = runtime.start_connection_threads(host.connection_threads, hub, host.bounds)) {
        net::write_connection_threads_failure(ec);
        std::_Exit(1);
    }
    auto listener = runtime.open_port(host.listener);
    if (!listener) {
        net::write_bind_failure(listener.error());
        std::_Exit(1);
    }
    if (host.on_listening) {
        host.on_listening();
    }
    runtime.run(runtime.serve(host.bounds, std::move(*listener)));
    return 0;
}

}  // namespace tovra::service
