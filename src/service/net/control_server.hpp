#pragma once

#include "service/hub/hub.hpp"
#include "service/net/connection_workers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace tovra::net {

// Serves the control API of `hub` on 127.0.0.1:47890 for as long as the process runs. The
// accept loop runs on the executor of the awaiting coroutine; the accepted connections are
// spread over `workers`, and each is closed after `idle_bound` of silence (IDLE_TIMEOUT in
// the service). Completes only with the error that kept the listener from opening (the port
// taken, say): once listening, a failure concerns one connection at most, and the server
// goes on.
boost::asio::awaitable<boost::system::error_code> serve_control_api(ConnectionWorkers& workers, hub::Hub& hub,
                                                                    std::chrono::milliseconds idle_bound);

// Writes the line "error binding to 127.0.0.1:47890: <cause>" to standard error. Without its
// port the helper has no use: each host then ends the process with exit code 1.
void write_bind_failure(const boost::system::error_code& ec);

}  // namespace tovra::net
