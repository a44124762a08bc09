#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

namespace tovra::hub {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Opens a non-blocking listening socket on `endpoint` that no child process inherits:
// the managed program is created with handle inheritance for its pipe.
boost::system::result<NativeSocket> open_listener(const boost::asio::ip::tcp::endpoint& endpoint);

// Accepts one pending connection of `listener`, as a socket that no child inherits either.
boost::system::result<NativeSocket> accept_connection(NativeSocket listener);

}  // namespace tovra::hub
