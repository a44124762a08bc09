// Serves the control API in the foreground, the way the helper does, so that the HTTP tests
// can run against the Windows build under Wine without a service control manager.
#include "service/hub/http/control_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

int main()
{
    tovra::hub::ConnectionWorkers workers(std::max(1u, std::thread::hardware_concurrency()));
    boost::asio::io_context accept_context(1);
    boost::asio::co_spawn(accept_context, tovra::hub::serve_control_api(workers),
                          [](std::exception_ptr failure, boost::system::error_code bind_error) {
                              if (failure) {
                                  std::rethrow_exception(failure);
                              }
                              if (bind_error) {
                                  tovra::hub::write_bind_failure(bind_error);
                                  std::_Exit(1);
                              }
                          });
    accept_context.run();
    return 0;
}
