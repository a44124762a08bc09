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
    last_activity_ = std::chrono::steady_clock::now();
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
    last_activity_ = std::chrono::steady_clock::now();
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
