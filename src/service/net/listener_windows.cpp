#include "service/net/listener.hpp"

#include "service/os/unique_handle_windows.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <winsock2.h>
#include <windows.h>

namespace tovra::net {
namespace {

boost::system::error_code socket_error(int code) { return {code, boost::system::system_category()}; }
boost::system::error_code last_socket_error() { return socket_error(WSAGetLastError()); }

}  // namespace

// Asio's completion-port backend cannot wait for a listener to become readable (it would
// post a zero-byte receive, which a listening socket never completes), so the listener
// signals an event on FD_ACCEPT and the runtime waits for that event.
struct Listener::State {
    os::UniqueSocket socket;
    boost::asio::windows::object_handle accept_event;
    std::size_t aborted_accepts;
};

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

boost::system::result<Listener> Listener::open(const boost::asio::any_io_executor& executor,
                                               const boost::asio::ip::tcp::endpoint& endpoint, ListenerOptions options)
{
    // Constructing the object handle starts Winsock through the runtime, before any socket.
    boost::asio::windows::object_handle accept_event(executor);
    os::UniqueSocket listener(
        WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!listener) {
        return last_socket_error();
    }
    if (bind(listener.get(), endpoint.data(), static_cast<int>(endpoint.size())) != 0) {
        return last_socket_error();
    }
    if (listen(listener.get(), LISTEN_BACKLOG) != 0) {
        return last_socket_error();
    }
    u_long non_blocking = 1;
    if (ioctlsocket(listener.get(), FIONBIO, &non_blocking) != 0) {
        return last_socket_error();
    }
    // An event is a kernel handle (WSA_INVALID_EVENT is null), owned by the runtime once
    // assigned.
    os::UniqueHandle event(WSACreateEvent());
    if (!event) {
        return last_socket_error();
    }
    boost::system::error_code ec;
    accept_event.assign(event.get(), ec);
    if (ec) {
        return ec;
    }
    const WSAEVENT selected = event.release();
    if (WSAEventSelect(listener.get(), selected, FD_ACCEPT) != 0) {
        return last_socket_error();
    }
    return Listener(
        std::make_unique<State>(State{std::move(listener), std::move(accept_event), options.aborted_accepts}));
}

bool Listener::is_out_of_descriptors(const boost::system::error_code& ec) noexcept
{
    return ec == socket_error(WSAEMFILE) || ec == socket_error(WSAENOBUFS);
}

boost::asio::awaitable<boost::system::error_code> Listener::wait_for_connection()
{
    auto [ec] = co_await state_->accept_event.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
        co_return ec;
    }
    // Resets the event; each accept signals it again while connections are still pending.
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(state_->socket.get(), state_->accept_event.native_handle(), &events) != 0) {
        co_return last_socket_error();
    }
    co_return boost::system::error_code{};
}

boost::system::result<os::UniqueSocket> Listener::accept()
{
    // An accepted socket is not certain to take over the listener's no-inherit flag. Children
    // inherit only the handles named at their creation, so one created before the flag is
    // cleared gets it all the same; cleared, it stays out of any later mistake.
    os::UniqueSocket connection(::accept(state_->socket.get(), nullptr, nullptr));
    if (!connection) {
        return last_socket_error();
    }
    if (state_->aborted_accepts > 0) {
        --state_->aborted_accepts;
        return boost::system::error_code(boost::asio::error::connection_aborted);  // the connection closes here
    }
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(connection.get()), HANDLE_FLAG_INHERIT, 0)) {
        return socket_error(static_cast<int>(GetLastError()));
    }
    // The accepted socket also takes over the listener's event selection and non-blocking
    // mode; the runtime drives it through the completion port instead.
    u_long blocking = 0;
    if (WSAEventSelect(connection.get(), nullptr, 0) != 0 || ioctlsocket(connection.get(), FIONBIO, &blocking) != 0) {
        return last_socket_error();
    }
    return connection;
}

// Sockets are not descriptors here: no process limit calls for a spare one.
bool Listener::turn_away() noexcept
{
    return static_cast<bool>(os::UniqueSocket(::accept(state_->socket.get(), nullptr, nullptr)));
}

std::size_t Listener::connections_allowed(std::size_t wanted) noexcept { return wanted; }

}  // namespace tovra::net
