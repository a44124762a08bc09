#pragma once

#include "service/hub/events.hpp"
#include "service/hub/hub.hpp"
#include "service/hub/log_buffer.hpp"
#include "service/hub/routes.hpp"
#include "service/net/codec.hpp"
#include "service/net/connection_lists.hpp"
#include "service/net/event_loop.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tovra::net {

// What the connections of one connection thread share.
struct ConnectionContext {
    // Answers the requests.
    hub::Hub& hub;
    // Where the thread's connections stand for making room.
    ConnectionLists& lists;
    // Where requests that may block run (see hub::Routing::may_block).
    boost::asio::any_io_executor slow_work;
    // A connection that has neither received nor sent a byte for this long is closed,
    // unless one of its requests is with a handler (one that waits for the log is not).
    std::chrono::milliseconds idle_bound;
    // Where every read goes: a connection hands the bytes on to its codec before the loop
    // runs another handler. READ_SIZE bytes, left unwritten until a read fills them.
    std::span<char> read_buffer;
};

// The timer of a connection's one deadline over Stream, and so the clock its silence is
// measured by: the system's steady clock, unless the stream names a timer of its own (an
// in-memory stream whose time its test moves).
template <class Stream>
struct DeadlineTimer {
    using type = boost::asio::basic_waitable_timer<
        std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, typename Stream::executor_type>;
};
template <class Stream>
requires requires { typename Stream::timer_type; }
struct DeadlineTimer<Stream> {
    using type = typename Stream::timer_type;
};

// One connection of the control API, whatever its HTTP version: it owns the socket and its
// one deadline, moves every byte between the socket and its codec (first the one that tells
// the protocol from the first bytes, then the protocol's own), runs each request (those that
// may block on the slow-work threads, their answers brought back to this connection's
// thread; those that wait for the log registered with the hub, woken on this thread), and
// ends as soon as its peer has gone and nothing is owed to it. It lives as long
// as an operation on it is pending. The service serves it over LoopSocket (Connection); any
// stream with a socket's calls will do. Its definitions are in connection_impl.hpp.
template <class Stream>
class BasicConnection final : public ListedConnection, public std::enable_shared_from_this<BasicConnection<Stream>> {
public:
    // Constructed, used and destroyed on the stream's executor only: the context's lists are
    // that thread's.
    BasicConnection(Stream stream, const ConnectionContext& context);
    ~BasicConnection();

    void start();

private:
    class Waiting;
    using Timer = typename DeadlineTimer<Stream>::type;
    using Clock = typename Timer::clock_type;

    void close_for_room(bool reusable) noexcept override;
    void close() noexcept;
    void list_by_state() noexcept;
    void do_read();
    void on_readable(boost::beast::error_code ec);
    void received(std::string_view bytes);
    void serve();
    void dispatch(CodecRequest request);
    void answer_slowly(CodecRequest request, hub::Routing routing);
    void on_answered(std::int32_t id, const hub::ControlResponse& response);
    void wait_for_events(std::int32_t id, const hub::EventsQuery& query);
    void on_woken(std::uint64_t serial);
    void settle_waits();
    bool make_waits_due(typename Clock::time_point now);
    void answer_wait(std::size_t index);
    void do_write();
    void on_write(boost::beast::error_code ec, std::size_t size);
    void watch_deadline();
    void on_deadline();
    void arm_deadline(typename Clock::time_point now);

    Stream stream_;
    Timer deadline_;
    hub::Hub& hub_;
    ConnectionLists& lists_;
    boost::asio::any_io_executor slow_work_;
    std::chrono::milliseconds idle_bound_;
    // When a byte was last received or sent, or a handler last answered.
    typename Clock::time_point last_activity_ = Clock::now();
    // The loop's, shared by its connections.
    std::span<char> read_buffer_;
    // First the one that tells the protocol, then the protocol's own.
    std::unique_ptr<Codec> codec_;
    // Requests with a handler on the slow-work threads, queued or running.
    unsigned with_handler_ = 0;
    // Requests waiting for the log, in the order they came; their ends count in the deadline.
    std::vector<std::unique_ptr<Waiting>> waiting_;
    std::uint64_t waits_begun_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

using Connection = BasicConnection<LoopSocket>;
extern template class BasicConnection<LoopSocket>;

}  // namespace tovra::net
