#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>

namespace tovra::hub {

// Each connection lives on one worker thread's event loop for its whole life: its handlers
// run one after another on that thread and need no strand.
using SessionExecutor = boost::asio::io_context::executor_type;
using SessionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, SessionExecutor>;
using SessionTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                       boost::asio::wait_traits<std::chrono::steady_clock>, SessionExecutor>;

// Where the sessions run requests that may block (see may_block).
using SlowWorkExecutor = boost::asio::thread_pool::executor_type;

}  // namespace tovra::hub
