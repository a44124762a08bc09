#pragma once

// The definitions of BasicConnection, for the files that instantiate it.

#include "service/net/connection.hpp"

#include "service/hub/routes.hpp"
#include "service/net/http_date.hpp"
#include "service/net/limits.hpp"
#include "service/net/protocol.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <string_view>

namespace tovra::net {

template <class Stream>
BasicConnection<Stream>::BasicConnection(Stream stream, const ConnectionContext& context)
    : stream_(std::move(stream)),
      deadline_(stream_.get_executor()),
      hub_(context.hub),
      lists_(context.lists),
      slow_work_(context.slow_work),
      idle_bound_(context.idle_bound),
      read_buffer_(context.read_buffer)
{
}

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

// A connection whose request is with a handler is never closed to make room.
template <class Stream>
void BasicConnection<Stream>::list_by_state() noexcept
{
    if (closed_) {
        return;
    }
    if (with_handler_ > 0) {
        return lists_.unlist(*this);
    }
    // Idle means nothing unanswered and nothing unsent: the codec counts its output until written.
    if (state() == CodecState::Idle) {
        lists_.list_as_reusable(*this);
    } else {
        lists_.list_as_stalled(*this);
    }
}

// Before the first bytes have told the protocol, a connection that has some is busy.
template <class Stream>
CodecState BasicConnection<Stream>::state() const noexcept
{
    if (codec_) {
        return codec_->state();
    }
    return first_bytes_.empty() ? CodecState::Idle : CodecState::Busy;
}

// A reusable connection owes nothing and has sent everything: its peer is told that it
// closes (HTTP/2's GOAWAY, which the socket's empty buffer takes at once) and sees an end of
// stream. A stalled one is reset, as by its deadline.
template <class Stream>
void BasicConnection<Stream>::close_for_room(bool reusable) noexcept
{
    boost::beast::error_code ignored;
    if (reusable && codec_) {
        std::string goodbye;
        codec_->say_goodbye(goodbye);
        stream_.write_some(boost::asio::buffer(goodbye), ignored);  // non-blocking since start()
    }
    if (!reusable) {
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
    if (ec == boost::asio::error::eof && codec_) {
        // The peer has sent all it will: what it asked for whole is still answered.
        codec_->end_of_input();
        return serve();
    }
    if (ec) {
        return close();  // gone before a request began, reset, or failed: nobody to answer
    }
    last_activity_ = std::chrono::steady_clock::now();
    received(std::string_view(read_buffer_.data(), size));
}

// Gives the bytes to the codec, once the first bytes have told which one; between HTTP/1
// requests, to a new codec. The codec keeps what it needs of them before the loop's buffer
// is read into again.
template <class Stream>
void BasicConnection<Stream>::received(std::string_view bytes)
{
    if (!protocol_) {
        first_bytes_.append(bytes);
        protocol_ = detect_protocol(first_bytes_);
        if (!protocol_) {
            list_by_state();
            return do_read();
        }
        bytes = first_bytes_;
    }
    if (!codec_) {
        codec_ = make_codec(*protocol_, current_http_date);
    }
    codec_->receive(bytes);
    std::string().swap(first_bytes_);
    serve();
}

// Between HTTP/1 requests a connection keeps no codec, parser or output capacity: most
// connections wait far longer than they work.
template <class Stream>
void BasicConnection<Stream>::rest_between_requests() noexcept
{
    if (protocol_ == Protocol::Http1 && codec_->state() == CodecState::Idle) {
        codec_.reset();
        std::string().swap(output_pending_);
        std::string().swap(output_in_flight_);
    }
}

// Runs every request the codec has whole, then writes, reads, or ends.
template <class Stream>
void BasicConnection<Stream>::serve()
{
    while (auto request = codec_->next_request()) {
        dispatch(std::move(*request));
    }
    codec_->take_output(output_pending_);
    do_write();
    const auto state = codec_->state();
    rest_between_requests();
    list_by_state();
    switch (state) {
        case CodecState::Idle:
        case CodecState::Busy:
            // Reading goes on once the peer has taken enough of what was sent.
            return unsent_output() > MAX_UNSENT_BYTES ? void() : do_read();
        case CodecState::Answering:
            return;
        case CodecState::Done:
            return close();
    }
}

template <class Stream>
std::size_t BasicConnection<Stream>::unsent_output() const noexcept
{
    return output_pending_.size() + output_in_flight_.size() - in_flight_sent_;
}

template <class Stream>
void BasicConnection<Stream>::dispatch(CodecRequest request)
{
    hub::Routing routing(request.request);
    if (routing.may_block()) {
        return answer_slowly(std::move(request), std::move(routing));
    }
    codec_->answer(request.id, routing.respond(hub_, request.request));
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
    last_activity_ = std::chrono::steady_clock::now();
    codec_->answer(id, response);
    serve();
}

template <class Stream>
void BasicConnection<Stream>::do_write()
{
    if (writing_ || closed_ || output_pending_.empty()) {
        return;
    }
    // Output that comes while this write is under way waits in output_pending_.
    std::swap(output_pending_, output_in_flight_);
    in_flight_sent_ = 0;
    writing_ = true;
    write_some();
}

// Writes a piece at a time, so that every byte the peer takes counts as activity.
template <class Stream>
void BasicConnection<Stream>::write_some()
{
    stream_.async_write_some(
        boost::asio::buffer(boost::asio::buffer(output_in_flight_) + in_flight_sent_, MAX_WRITE_BYTES),
        [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t size) { self->on_write(ec, size); });
}

template <class Stream>
void BasicConnection<Stream>::on_write(boost::beast::error_code ec, std::size_t size)
{
    if (closed_) {
        writing_ = false;
        return;
    }
    if (ec) {
        writing_ = false;
        return close();
    }
    last_activity_ = std::chrono::steady_clock::now();
    codec_->sent(size);
    in_flight_sent_ += size;
    if (in_flight_sent_ < output_in_flight_.size()) {
        return write_some();
    }
    writing_ = false;
    output_in_flight_.clear();
    in_flight_sent_ = 0;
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
// protocol and whoever has the turn, unless a handler has a request of it.
template <class Stream>
void BasicConnection<Stream>::on_deadline()
{
    if (closed_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (with_handler_ == 0 && now - last_activity_ >= idle_bound_) {
        // A reset, not a close: answers that a silent peer does not read are dropped at once
        // instead of staying queued in the system's socket while it retries to send them.
        boost::beast::error_code ignored;
        stream_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        return close();
    }
    deadline_.expires_at((with_handler_ > 0 ? now : last_activity_) + idle_bound_);
    watch_deadline();
}

}  // namespace tovra::net
