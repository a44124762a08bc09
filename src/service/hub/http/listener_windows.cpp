#include "service/hub/http/listener.hpp"

#include "service/hub/supervision/process_creation_lock.hpp"

#include <winsock2.h>
#include <windows.h>

namespace tovra::hub {
namespace {

constexpr int LISTEN_BACKLOG = 128;

boost::system::error_code last_socket_error() { return {WSAGetLastError(), boost::system::system_category()}; }

}  // namespace

boost::system::result<NativeSocket> open_listener(const boost::asio::ip::tcp::endpoint& endpoint)
{
    const SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET) {
        return last_socket_error();
    }
    u_long non_blocking = 1;
    if (bind(listener, endpoint.data(), static_cast<int>(endpoint.size())) != 0 || listen(listener, LISTEN_BACKLOG) != 0 ||
        ioctlsocket(listener, FIONBIO, &non_blocking) != 0) {
        const auto error = last_socket_error();
        closesocket(listener);
        return error;
    }
    return listener;
}

boost::system::result<NativeSocket> accept_connection(NativeSocket listener)
{
    // An accepted socket is not certain to take over the listener's no-inherit flag, and
    // a child created before the flag is cleared would hold the connection open: no child
    // is created meanwhile.
    std::lock_guard no_child_created(process_creation_lock());
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) {
        return last_socket_error();
    }
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0)) {
        const boost::system::error_code error(static_cast<int>(GetLastError()), boost::system::system_category());
        closesocket(connection);
        return error;
    }
    return connection;
}

}  // namespace tovra::hub
