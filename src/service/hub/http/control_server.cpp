#include "service/hub/http/control_server.hpp"

#include "service/hub/http/http1_session.hpp"
#include "service/hub/http/http2_session.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/listener.hpp"
#include "service/hub/http/session_stream.hpp"
#include "service/hub/supervision/os_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <string_view>

namespace tovra::hub {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

const tcp::endpoint CONTROL_ENDPOINT{asio::ip::make_address_v4("127.0.0.1"), 47890};
constexpr std::chrono::seconds ACCEPT_FAILURE_PAUSE{1};
constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A session that `workers` counts for as long as it lives.
template <class Session>
std::shared_ptr<Session> make_counted_session(ConnectionWorkers& workers, SessionSocket socket, beast::flat_buffer received)
{
    workers.connection_opened();
    return std::shared_ptr<Session>(new Session(std::move(socket), std::move(received), workers.slow_work_executor()),
                                    [&workers](Session* session) {
                                        delete session;
                                        workers.connection_closed();
                                    });
}

// Reads the first bytes of a connection, just enough to tell the HTTP/2 preface from an
// HTTP/1 request line, and hands the connection with those bytes to the matching session.
class ProtocolDetector : public std::enable_shared_from_this<ProtocolDetector> {
public:
    ProtocolDetector(SessionSocket socket, ConnectionWorkers& workers)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), workers_(workers)
    {
    }

    void start()
    {
        deadline_.expires_after(IDLE_TIMEOUT);
        deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->socket_.close(ec);  // silent too long: the pending read ends with an error
            }
        });
        do_read();
    }

private:
    void do_read()
    {
        socket_.async_read_some(buffer_.prepare(HTTP2_PREFACE.size() - buffer_.size()),
                                [self = shared_from_this()](beast::error_code ec, std::size_t size) { self->on_read(ec, size); });
    }

    void on_read(beast::error_code ec, std::size_t size)
    {
        if (ec) {
            return;  // closed before a request began: nothing to answer
        }
        buffer_.commit(size);
        const auto data = buffer_.data();
        const std::string_view seen(static_cast<const char*>(data.data()), data.size());
        if (!HTTP2_PREFACE.starts_with(seen)) {
            deadline_.cancel();
            make_counted_session<Http1Session>(workers_, std::move(socket_), std::move(buffer_))->start();
        } else if (seen.size() == HTTP2_PREFACE.size()) {
            deadline_.cancel();
            make_counted_session<Http2Session>(workers_, std::move(socket_), std::move(buffer_))->start();
        } else {
            do_read();
        }
    }

    SessionSocket socket_;
    SessionTimer deadline_;
    beast::flat_buffer buffer_;
    ConnectionWorkers& workers_;
};

// Failures that concern one connection only; any other is met by a pause before the
// next accept.
bool is_connection_failure(const boost::system::error_code& ec)
{
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::connection_refused;
}

}  // namespace

void write_bind_failure(const boost::system::error_code& ec)
{
    const auto cause = os_error_text(static_cast<std::uint32_t>(ec.value()));
    std::fprintf(stderr, "error binding to %s:%u: %s\n", CONTROL_ENDPOINT.address().to_string().c_str(),
                 CONTROL_ENDPOINT.port(), cause.c_str());
    std::fflush(stderr);
}

asio::awaitable<boost::system::error_code> serve_control_api(ConnectionWorkers& workers)
{
    const auto executor = co_await asio::this_coro::executor;
    auto opened = Listener::open(executor, CONTROL_ENDPOINT);
    if (!opened) {
        co_return opened.error();
    }
    auto& listener = *opened;
    asio::steady_timer pause(executor);
    for (;;) {
        const auto wait_error = co_await listener.wait_for_connection();
        auto accepted = wait_error ? boost::system::result<SessionSocket>(wait_error) : listener.accept(workers.next_connection_executor());
        if (!accepted) {
            const auto ec = accepted.error();
            if (ec == asio::error::would_block || ec == asio::error::try_again || is_connection_failure(ec)) {
                continue;
            }
            pause.expires_after(ACCEPT_FAILURE_PAUSE);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto& socket = *accepted;
        boost::system::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);  // a failure costs only latency
        socket.local_endpoint(ec);
        if (ec) {
            co_return boost::system::error_code();  // the server ends; the listener closes with it
        }
        // Every operation of a connection starts on its own loop's thread.
        const auto loop = socket.get_executor();
        asio::post(loop, [detector = std::make_shared<ProtocolDetector>(std::move(socket), workers)] { detector->start(); });
    }
}

}  // namespace tovra::hub
