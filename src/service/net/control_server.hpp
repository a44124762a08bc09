#pragma once

#include "service/hub/hub.hpp"
#include "service/net/connection_threads.hpp"
#include "service/net/limits.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace tovra::net {

// Serves the control API of `hub` on 127.0.0.1:47890 for as long as the process runs. The
// accept loop runs on the executor of the awaiting coroutine; the accepted connections are
// spread over `threads`, which it gives the hub and the idle bound: each connection is closed
// after that long of silence. At most `bounds.max_connections` are held (on POSIX also no
// more than the descriptor limit leaves room for): a newcomer past it, or one that finds no
// descriptor left, makes room by closing reusable connections, the longest reusable first,
// else those whose request stalls, the earliest begun first; never one whose request is
// with a handler. When every connection held has one, the newcomer is closed at once.
// Completes only with the error that kept the listener from opening (the port taken, say):
// once listening, a failure concerns one connection at most, and the server goes on.
boost::asio::awaitable<boost::system::error_code> serve_control_api(ConnectionThreads& threads, hub::Hub& hub,
                                                                    ServingBounds bounds);

// Writes the line "error binding to 127.0.0.1:47890: <cause>" to standard error. Without its
// port the helper has no use: each host then ends the process with exit code 1.
void write_bind_failure(const boost::system::error_code& ec);

}  // namespace tovra::net
