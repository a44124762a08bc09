#pragma once

#include "service/hub/hub.hpp"
#include "service/net/connection_threads.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace tovra::net {

// Serves the control API of `hub` on 127.0.0.1:47890 for as long as the process runs. The
// accept loop runs on the executor of the awaiting coroutine; the accepted connections are
// spread over `threads`, which it gives the hub and `idle_bound` (IDLE_TIMEOUT in the
// service): each connection is closed after that long of silence. Completes only with the error that kept the listener
// from opening (the port taken, say): once listening, a failure concerns one connection at most, and the server goes
// on.
boost::asio::awaitable<boost::system::error_code> serve_control_api(ConnectionThreads& threads, hub::Hub& hub,
                                                                    std::chrono::milliseconds idle_bound);

// Writes the line "error binding to 127.0.0.1:47890: <cause>" to standard error. Without its
// port the helper has no use: each host then ends the process with exit code 1.
void write_bind_failure(const boost::system::error_code& ec);

}  // namespace tovra::net
