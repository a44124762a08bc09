#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tovra::hub {

// Each connection runs on a strand of the worker pool, named by its own type rather than
// through a type-erased executor: no shared executor object is copied between threads.
using SessionExecutor = boost::asio::strand<boost::asio::thread_pool::executor_type>;
using SessionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, SessionExecutor>;
using SessionStream = boost::beast::basic_stream<boost::asio::ip::tcp, SessionExecutor>;

}  // namespace tovra::hub
