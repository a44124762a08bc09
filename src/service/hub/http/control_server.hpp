#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tovra::hub {

// Serves the control API on 127.0.0.1:47890. The accept loop runs on the executor of the
// awaiting coroutine; every accepted connection is served on `workers`. Completes only when
// the server ends because an accepted connection's local address cannot be read. When the
// listener cannot be opened, writes "error binding to 127.0.0.1:47890: <cause>" to standard
// error and ends the process with exit code 1.
boost::asio::awaitable<void> serve_control_api(boost::asio::thread_pool::executor_type workers);

}  // namespace tovra::hub
