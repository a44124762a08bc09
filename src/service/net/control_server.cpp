#include "service/net/control_server.hpp"

#include "service/hub/control_endpoint.hpp"
#include "service/net/listener.hpp"
#include "service/os/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

namespace tovra::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const tcp::endpoint CONTROL_ENDPOINT{asio::ip::make_address_v4(hub::CONTROL_ADDRESS), hub::CONTROL_PORT};

// Failures that concern one connection only: the next accept follows at once.
bool is_connection_failure(const boost::system::error_code& ec)
{
    return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::connection_refused;
}

// Accepts the pending connection and hands it to the threads. At the cap, or with no
// descriptor left, it first makes room; with none made (every connection held has a request
// with a handler), it turns the newcomer away. An error it returns concerns the accept.
asio::awaitable<boost::system::error_code> take_connection(ConnectionThreads& threads, Listener& listener,
                                                           std::size_t cap)
{
    if (threads.held() >= cap && co_await threads.make_room() == 0) {
        listener.turn_away();
        co_return boost::system::error_code();
    }
    auto accepted = listener.accept();
    const auto ec = accepted ? threads.serve(std::move(*accepted)) : accepted.error();
    if (Listener::is_out_of_descriptors(ec)) {
        // The connection waits in the backlog: once connections have made room for it, the
        // next accept takes it; with nothing to close, the spare descriptor turns it away.
        if (co_await threads.make_room() == 0) {
            listener.turn_away();
        }
        co_return boost::system::error_code();
    }
    co_return ec;
}

}  // namespace

void write_bind_failure(const boost::system::error_code& ec)
{
    const auto cause = os::error_text(static_cast<std::uint32_t>(ec.value()));
    std::fprintf(stderr, "error binding to %s:%u: %s\n", CONTROL_ENDPOINT.address().to_string().c_str(),
                 CONTROL_ENDPOINT.port(), cause.c_str());
    std::fflush(stderr);
}

boost::system::result<Listener> open_control_port(const asio::any_io_executor& executor, ListenerOptions options)
{
    return Listener::open(executor, CONTROL_ENDPOINT, options);
}

asio::awaitable<void> serve_control_api(ConnectionThreads& threads, ServingBounds bounds, Listener listener)
{
    const auto cap = Listener::connections_allowed(bounds.max_connections);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        auto ec = co_await listener.wait_for_connection();
        if (!ec) {
            ec = co_await take_connection(threads, listener, cap);
        }
        if (ec && !is_connection_failure(ec)) {
            // The listener stays readable after a failure of another kind: a pause keeps the
            // loop from spinning.
            pause.expires_after(bounds.accept_failure_pause);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
}

}  // namespace tovra::net
