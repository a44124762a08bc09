#pragma once

#include "service/hub/http/connection_workers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tovra::hub {

// Serves the control API on 127.0.0.1:47890. The accept loop runs on the executor of the
// awaiting coroutine; the accepted connections are spread over `workers`. Completes with the
// error that kept the listener from opening (the port taken, say), or with success when the
// server ends because an accepted connection's local address cannot be read.
boost::asio::awaitable<boost::system::error_code> serve_control_api(ConnectionWorkers& workers);

// Writes the line "error binding to 127.0.0.1:47890: <cause>" to standard error. Without its
// port the helper has no use: each host then ends the process with exit code 1.
void write_bind_failure(const boost::system::error_code& ec);

}  // namespace tovra::hub
