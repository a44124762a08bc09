#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tovra::hub {

// Each connection lives on one worker thread's event loop for its whole life: its handlers
// run one after another on that thread and need no strand.
using SessionExecutor = boost::asio::io_context::executor_type;
using SessionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, SessionExecutor>;

// Where the sessions run requests that may block (see may_block).
using SlowWorkExecutor = boost::asio::thread_pool::executor_type;

}  // namespace tovra::hub
