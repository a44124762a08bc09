#include "service/hub/http/listener.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovra::hub {
namespace {

constexpr int LISTEN_BACKLOG = 128;

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

boost::system::result<NativeSocket> open_listener(const boost::asio::ip::tcp::endpoint& endpoint)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        return last_error();
    }
    // Linux refuses the port while connections closed by the server linger in TIME_WAIT,
    // which would keep a restarted helper off its port for a minute. It still refuses a
    // second listener.
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 ||
        ::listen(listener, LISTEN_BACKLOG) != 0) {
        const auto error = last_error();
        ::close(listener);
        return error;
    }
    return listener;
}

boost::system::result<NativeSocket> accept_connection(NativeSocket listener)
{
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
        return last_error();
    }
    return connection;
}

}  // namespace tovra::hub
