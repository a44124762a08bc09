#pragma once

// The definitions of BasicConnection, for the files that instantiate it.

#include "service/net/connection.hpp"

#include "service/hub/routes.hpp"
#include "service/net/http_date.hpp"
#include "service/net/limits.hpp"
#include "service/net/protocol.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <string_view>

namespace tovra::net {

// A request waiting for the log: registered with the hub, which wakes it from whatever thread
// appended, under the log's lock. It then only posts to its connection's thread, where the
// connection answers it if it is still waiting; it holds nothing of the log meanwhile.
template <class Stream>
class BasicConnection<Stream>::Waiting final : public hub::LogWaiter {
public:
    Waiting(BasicConnection& connection, std::int32_t request_id, std::uint64_t number, const hub::EventsQuery& query)
        : id(request_id),
          serial(number),
          after(query.after),
          until(Clock::now() + query.wait),
          connection_(connection.weak_from_this()),
          executor_(connection.stream_.get_executor()),
          hub_(connection.hub_)
    {
    }
    ~Waiting() { hub_.stop_waiting(*this); }

    // A connection being destroyed has taken its waits from the hub first: once this has
    // found it gone, no wake-up reaches it.
    void wake() noexcept override
    {
        if (auto connection = connection_.lock()) {
            boost::asio::post(executor_,
                              [connection = std::move(connection), serial = serial] { connection->on_woken(serial); });
        }
    }

    const std::int32_t id;
    // Tells it from a later wait of the same request id (HTTP/1's are all 0).
    const std::uint64_t serial;
    const std::uint64_t after;
    const typename Clock::time_point until;
    // Woken, or its time is up: answered as soon as the codec takes answers.
    bool due = false;

private:
    const std::weak_ptr<BasicConnection> connection_;
    const typename Stream::executor_type executor_;
    hub::Hub& hub_;
};

template <class Stream>
BasicConnection<Stream>::BasicConnection(Stream stream, const ConnectionContext& context)
    : stream_(std::move(stream)),
      deadline_(stream_.get_executor()),
      hub_(context.hub),
      lists_(context.lists),
      slow_work_(context.slow_work),
      idle_bound_(context.idle_bound),
      read_buffer_(context.read_buffer),
      codec_(std::make_unique<FirstBytesCodec>(current_http_date))
{
}

// Defined here, where a wait is a whole type.
template <class Stream>
BasicConnection<Stream>::~BasicConnection() = default;

template <class Stream>
void BasicConnection<Stream>::start()
{
    deadline_.expires_at(last_activity_ + idle_bound_);
    watch_deadline();
    boost::beast::error_code ignored;
    // Reads take what is there and never wait: they follow a wait for input.
    stream_.non_blocking(true, ignored);
    list_by_state();
    do_read();
}

// A connection whose request is with a handler is never closed to make room; one whose
// requests wait for the log is, like any other that is not resting.
template <class Stream>
void BasicConnection<Stream>::list_by_state() noexcept
{
    if (closed_) {
        return;
    }
    if (with_handler_ > 0) {
        return lists_.unlist(*this);
    }
    if (codec_->state() == CodecState::Resting) {
        lists_.list_as_reusable(*this);
    } else {
        lists_.list_as_stalled(*this);
    }
}

// A reusable connection owes nothing and has sent everything: its peer is told that it
// closes (HTTP/2's GOAWAY, which the socket's empty buffer takes at once) and sees an end of
// stream. A stalled one is reset, as by its deadline.
template <class Stream>
void BasicConnection<Stream>::close_for_room(bool reusable) noexcept
{
    boost::beast::error_code ignored;
    if (reusable) {
        codec_->say_goodbye();
        const auto goodbye = codec_->output();
        if (!goodbye.empty()) {
            stream_.write_some(boost::asio::buffer(goodbye), ignored);  // non-blocking since start()
        }
    } else {
        stream_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    }
    close();
}

template <class Stream>
void BasicConnection<Stream>::close() noexcept
{
    if (closed_) {
        return;
    }
    closed_ = true;
    lists_.closed(*this);
    waiting_.clear();
    deadline_.cancel();
    boost::beast::error_code ignored;
    // Wine keeps a socket open while an operation on it is pending, even past its close;
    // cancelled first, it closes at once there too.
    stream_.cancel(ignored);
    stream_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
    stream_.close(ignored);
}

template <class Stream>
void BasicConnection<Stream>::do_read()
{
    if (reading_ || closed_) {
        return;
    }
    reading_ = true;
    // A waiting connection holds no buffer (on Windows the wait is a zero-byte receive): the
    // bytes go through the loop's buffer once they are there.
    stream_.async_wait(boost::asio::socket_base::wait_read,
                       [self = this->shared_from_this()](boost::beast::error_code ec) { self->on_readable(ec); });
}

template <class Stream>
void BasicConnection<Stream>::on_readable(boost::beast::error_code ec)
{
    reading_ = false;
    if (closed_) {
        return;
    }
    std::size_t size = 0;
    if (!ec) {
        size = stream_.read_some(boost::asio::buffer(read_buffer_.data(), read_buffer_.size()), ec);
    }
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        return do_read();  // woken for nothing
    }
    if (ec == boost::asio::error::eof) {
        // The peer has sent all it will: what it asked for whole is still answered.
        codec_->end_of_input();
        return serve();
    }
    if (ec) {
        return close();  // reset, or failed: nobody to answer
    }
    last_activity_ = Clock::now();
    received(std::string_view(read_buffer_.data(), size));
}

// The codec keeps what it needs of the bytes before the loop's buffer is read into again.
template <class Stream>
void BasicConnection<Stream>::received(std::string_view bytes)
{
    codec_->receive(bytes);
    if (auto successor = codec_->successor()) {
        codec_ = std::move(successor);
    }
    serve();
}

// Runs every request the codec has whole, then writes, reads, or ends.
template <class Stream>
void BasicConnection<Stream>::serve()
{
    while (auto request = codec_->next_request()) {
        dispatch(std::move(*request));
    }
    settle_waits();
    do_write();
    list_by_state();
    switch (codec_->state()) {
        case CodecState::Resting:
        case CodecState::Busy:
            return do_read();
        case CodecState::Answering:
        case CodecState::Flushing:
            return;  // until a write or an answer moves it on
        case CodecState::Done:
            return close();
    }
}

template <class Stream>
void BasicConnection<Stream>::dispatch(CodecRequest request)
{
    hub::Routing routing(request.request);
    switch (routing.kind()) {
        case hub::RouteKind::at_once:
            return codec_->answer(request.id, routing.respond(hub_, request.request));
        case hub::RouteKind::blocking:
            return answer_slowly(std::move(request), std::move(routing));
        case hub::RouteKind::waiting:
            return wait_for_events(request.id, routing.events_wait());
    }
}

template <class Stream>
void BasicConnection<Stream>::answer_slowly(CodecRequest request, hub::Routing routing)
{
    ++with_handler_;
    boost::asio::post(slow_work_, [self = this->shared_from_this(), request = std::move(request),
                                   routing = std::move(routing)]() mutable {
        auto response = routing.respond(self->hub_, request.request);
        // The reference goes back with the answer: the connection ends on its own thread.
        const auto executor = self->stream_.get_executor();
        boost::asio::post(executor, [self = std::move(self), id = request.id, response = std::move(response)] {
            self->on_answered(id, response);
        });
    });
}

template <class Stream>
void BasicConnection<Stream>::on_answered(std::int32_t id, const hub::ControlResponse& response)
{
    --with_handler_;
    if (closed_) {
        return;
    }
    // The handler was working, not the client: the silence counts from here.
    last_activity_ = Clock::now();
    codec_->answer(id, response);
    serve();
}

// Answered at once when the log has something to tell; else registered with the hub, and the
// deadline brought forward to the wait's end.
template <class Stream>
void BasicConnection<Stream>::wait_for_events(std::int32_t id, const hub::EventsQuery& query)
{
    auto waiting = std::make_unique<Waiting>(*this, id, ++waits_begun_, query);
    if (!hub_.wait_for_events(query.after, *waiting)) {
        return codec_->answer(id, hub_.handle_events({query.after}));
    }
    const bool sooner = waiting->until < deadline_.expiry();
    waiting_.push_back(std::move(waiting));
    if (sooner) {
        arm_deadline(Clock::now());
    }
}

template <class Stream>
void BasicConnection<Stream>::on_woken(std::uint64_t serial)
{
    if (closed_) {
        return;
    }
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [serial](const auto& waiting) { return waiting->serial == serial; });
    if (found != waiting_.end()) {
        (*found)->due = true;
        serve();
    }
}

// Waits whose request the peer has withdrawn (an HTTP/2 stream reset) end with no answer;
// every wait is due once the codec says so (the peer has ended, or said GOAWAY, or pipelined
// as much behind an HTTP/1 request as the codec holds). Due ones are answered in the order they
// came, as long as the codec takes answers: a hundred woken at once on one connection are not
// all held at once.
template <class Stream>
void BasicConnection<Stream>::settle_waits()
{
    if (waiting_.empty()) {
        return;  // as most connections, after every step
    }
    std::erase_if(waiting_, [this](const auto& waiting) { return !codec_->still_wanted(waiting->id); });
    const bool all_due = codec_->ends_waits();
    for (std::size_t i = 0; i < waiting_.size() && codec_->takes_answers();) {
        if (waiting_[i]->due || all_due) {
            answer_wait(i);
        } else {
            ++i;
        }
    }
}

// Whether any wait's time has come.
template <class Stream>
bool BasicConnection<Stream>::make_waits_due(typename Clock::time_point now)
{
    bool made_due = false;
    for (const auto& waiting : waiting_) {
        if (!waiting->due && waiting->until <= now) {
            waiting->due = true;
            made_due = true;
        }
    }
    return made_due;
}

// With what the log holds now, possibly nothing.
template <class Stream>
void BasicConnection<Stream>::answer_wait(std::size_t index)
{
    const auto waiting = std::move(waiting_[index]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    codec_->answer(waiting->id, hub_.handle_events({waiting->after}));
}

// Writes a piece at a time, so that every byte the peer takes counts as activity. The output
// is asked for after every step, also while a write is under way: the codec makes it then
// (HTTP/2's frames), and counts it as unsent from there on, which holds reading back.
template <class Stream>
void BasicConnection<Stream>::do_write()
{
    const auto output = codec_->output();
    if (writing_ || closed_ || output.empty()) {
        return;
    }
    writing_ = true;
    stream_.async_write_some(
        boost::asio::buffer(output.data(), std::min(output.size(), MAX_WRITE_BYTES)),
        [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t size) { self->on_write(ec, size); });
}

template <class Stream>
void BasicConnection<Stream>::on_write(boost::beast::error_code ec, std::size_t size)
{
    writing_ = false;
    if (closed_) {
        return;
    }
    if (ec) {
        return close();
    }
    last_activity_ = Clock::now();
    codec_->sent(size);
    serve();
}

template <class Stream>
void BasicConnection<Stream>::watch_deadline()
{
    deadline_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
        if (!ec) {
            self->on_deadline();
        }
    });
}

// The one deadline rule: silence for idle_bound_ ends the connection, whatever the
// protocol and whoever has the turn, unless a handler has a request of it. The deadline also
// comes at the end of each wait for the log.
template <class Stream>
void BasicConnection<Stream>::on_deadline()
{
    if (closed_) {
        return;
    }
    const auto now = Clock::now();
    if (with_handler_ == 0 && now - last_activity_ >= idle_bound_) {
        // A reset, not a close: answers that a silent peer does not read are dropped at once
        // instead of staying queued in the system's socket while it retries to send them.
        boost::beast::error_code ignored;
        stream_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        return close();
    }
    if (make_waits_due(now)) {
        serve();
    }
    if (!closed_) {
        arm_deadline(now);
    }
}

template <class Stream>
void BasicConnection<Stream>::arm_deadline(typename Clock::time_point now)
{
    auto next = (with_handler_ > 0 ? now : last_activity_) + idle_bound_;
    for (const auto& waiting : waiting_) {
        if (!waiting->due) {
            next = std::min(next, waiting->until);
        }
    }
    deadline_.expires_at(next);
    watch_deadline();
}

}  // namespace tovra::net
