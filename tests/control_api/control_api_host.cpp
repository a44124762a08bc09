// Serves the control API in the foreground, the way the helper does, so that the HTTP tests
// can run against the Windows build under Wine without a service control manager.
#include "service/hub/http/control_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>

int main()
{
    boost::asio::thread_pool workers(std::max(1u, std::thread::hardware_concurrency()));
    boost::asio::io_context accept_context(1);
    boost::asio::co_spawn(accept_context, tovra::hub::serve_control_api(workers.get_executor()), boost::asio::detached);
    accept_context.run();
    workers.join();
    return 0;
}
