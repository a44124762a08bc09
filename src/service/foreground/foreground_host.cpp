#include "service/foreground/foreground_host.hpp"

#include "service/hub/hub.hpp"
#include "service/net/control_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

namespace tovra::service {
namespace {

std::size_t worker_count()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

}  // namespace

int serve_in_foreground(net::ServingBounds bounds, hub::Hub::Hash hash) noexcept
{
    boost::asio::io_context io{1};
    net::ConnectionThreads threads(worker_count());
    auto& hub = hub::Hub::create(hash);
    boost::asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    stop_signals.async_wait([](const boost::system::error_code&, int) { std::_Exit(0); });
    boost::asio::co_spawn(io, net::serve_control_api(threads, hub, bounds),
                          [](std::exception_ptr failure, boost::system::error_code bind_error) {
                              // An exception is an internal failure; rethrown out of this
                              // noexcept function it ends the process.
                              if (failure) {
                                  std::rethrow_exception(failure);
                              }
                              if (bind_error) {
                                  net::write_bind_failure(bind_error);
                                  std::_Exit(1);
                              }
                          });
    io.run();
    return 0;
}

}  // namespace tovra::service
