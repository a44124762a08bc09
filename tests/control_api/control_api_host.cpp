// Serves the control API in the foreground, the way the helper does, so that the HTTP tests
// can run against the Windows build under Wine without a service control manager. Its one
// optional argument is the idle bound in milliseconds (the service's own by default), so
// that the tests of silent clients take a second, not half a minute.
#include "service/net/control_server.hpp"
#include "service/net/limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    using namespace tovra;
    const auto idle_bound = argc > 1 ? std::chrono::milliseconds(std::stoul(argv[1])) : net::IDLE_TIMEOUT;
    net::ConnectionWorkers workers(std::max(1u, std::thread::hardware_concurrency()));
    boost::asio::io_context accept_context(1);
    boost::asio::co_spawn(accept_context, net::serve_control_api(workers, idle_bound),
                          [](std::exception_ptr failure, boost::system::error_code bind_error) {
                              if (failure) {
                                  std::rethrow_exception(failure);
                              }
                              if (bind_error) {
                                  net::write_bind_failure(bind_error);
                                  std::_Exit(1);
                              }
                          });
    accept_context.run();
    return 0;
}
