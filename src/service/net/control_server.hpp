#pragma once

#include "service/net/connection_threads.hpp"
#include "service/net/limits.hpp"
#include "service/net/listener.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <chrono>

namespace tovra::net {

// Opens the control API's port, 127.0.0.1:47890, waited on by `executor`'s reactor; the
// error that kept it from opening (the port taken, say) otherwise.
boost::system::result<Listener> open_control_port(const boost::asio::any_io_executor& executor,
                                                  ListenerOptions options = {});

// Serves the control API on `listener` for as long as the process runs. The accept loop
// runs on the executor of the awaiting coroutine; the accepted connections are spread over
// `threads`. At most `bounds.max_connections` are held (on POSIX also no more than the
// descriptor limit leaves room for): a newcomer past it, or one that finds no descriptor
// left, makes room by closing connections, on each thread the longest reusable first, else
// the longest stalled; never one whose request is with a handler. When every connection held
// has one, the newcomer is closed at once. Never completes: once listening, a failure
// concerns one connection at most, and the server goes on.
boost::asio::awaitable<void> serve_control_api(ConnectionThreads& threads, ServingBounds bounds, Listener listener);

// Writes the line "error binding to 127.0.0.1:47890: <cause>" to standard error. Without its
// port the helper has no use: each host then ends the process with exit code 1.
void write_bind_failure(const boost::system::error_code& ec);

}  // namespace tovra::net
