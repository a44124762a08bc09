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
constexpr std::chrono::seconds ACCEPT_FAILURE_PAUSE{1};

// Failures that concern one connection only: the next accept follows at once.
bool is_connection_failure(const boost::system::error_code& ec)
{
    return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::connection_refused;
}

}  // namespace

void write_bind_failure(const boost::system::error_code& ec)
{
    const auto cause = os::error_text(static_cast<std::uint32_t>(ec.value()));
    std::fprintf(stderr, "error binding to %s:%u: %s\n", CONTROL_ENDPOINT.address().to_string().c_str(),
                 CONTROL_ENDPOINT.port(), cause.c_str());
    std::fflush(stderr);
}

boost::system::result<Listener> open_control_port(const asio::any_io_executor& executor)
{
    return Listener::open(executor, CONTROL_ENDPOINT);
}

asio::awaitable<void> serve_control_api(ConnectionThreads& threads, hub::Hub& hub, ServingBounds bounds,
                                        Listener listener)
{
    const auto executor = co_await asio::this_coro::executor;
    threads.start_serving(hub, bounds.idle_bound);
    const auto cap = Listener::connections_allowed(bounds.max_connections);
    // Newcomers that may pass the cap while the connections closed for them are ending.
    std::size_t room = 0;
    asio::steady_timer pause(executor);
    for (;;) {
        const auto wait_error = co_await listener.wait_for_connection();
        if (threads.held() < cap) {
            room = 0;
        } else if (!wait_error && room == 0 && (room = co_await threads.make_room()) == 0) {
            // Every connection held has a request with a handler.
            listener.turn_away();
            continue;
        }
        const auto ended_before = threads.connections_ended();
        auto accepted = wait_error ? boost::system::result<os::UniqueSocket>(wait_error) : listener.accept();
        const auto ec = accepted ? threads.serve(std::move(*accepted)) : accepted.error();
        if (!ec) {
            room -= room > 0 ? 1 : 0;
            continue;
        }
        if (is_connection_failure(ec)) {
            continue;
        }
        // The connection waits in the backlog: once connections have made room for it, or
        // ended meanwhile, it is accepted at once; with nothing to close, the spare
        // descriptor turns it away.
        if (Listener::is_out_of_descriptors(ec) &&
            (co_await threads.make_room() > 0 || threads.connections_ended() != ended_before || listener.turn_away())) {
            continue;
        }
        // A failure of another kind: the listener stays readable, so a pause keeps the loop
        // from spinning.
        pause.expires_after(ACCEPT_FAILURE_PAUSE);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace tovra::net
