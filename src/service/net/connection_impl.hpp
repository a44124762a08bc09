#pragma once

// The definitions of BasicConnection, for the files that instantiate it.

#include "service/net/connection.hpp"

#include "service/hub/routes.hpp"
#include "service/net/http1_codec.hpp"
#include "service/net/http2_codec.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <string_view>

namespace tovra::net {

namespace connection_detail {

// Reads before the protocol is known take at most this much; the codecs size later reads.
inline constexpr std::size_t FIRST_READ_SIZE = 16 * 1024;
inline constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace connection_detail

template <class Stream>
BasicConnection<Stream>::BasicConnection(Stream stream, const ConnectionContext& context)
    : TrackedConnection(context.registry),
      stream_(std::move(stream)),
      deadline_(stream_.get_executor()),
      hub_(context.hub),
      slow_work_(context.slow_work),
      idle_bound_(context.idle_bound)
{
}

template <class Stream>
void BasicConnection<Stream>::start()
{
    deadline_.expires_at(last_activity_ + idle_bound_);
    watch_deadline();
    do_read();
}

template <class Stream>
bool BasicConnection<Stream>::is_idle() const noexcept
{
    return !closed_ && with_handler_ == 0 && !has_output() && (codec_ ? codec_->is_idle() : first_bytes_.size() == 0);
}

template <class Stream>
void BasicConnection<Stream>::close() noexcept
{
    if (closed_) {
        return;
    }
    closed_ = true;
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
    const auto space = codec_ ? codec_->receive_space() : first_bytes_.prepare(connection_detail::FIRST_READ_SIZE);
    stream_.async_read_some(space, [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t size) {
        self->on_read(ec, size);
    });
}

template <class Stream>
void BasicConnection<Stream>::on_read(boost::beast::error_code ec, std::size_t size)
{
    reading_ = false;
    if (closed_) {
        return;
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
    if (codec_) {
        codec_->received(size);
    } else {
        first_bytes_.commit(size);
        if (!detect_protocol()) {
            return do_read();
        }
    }
    serve();
}

// Tells the HTTP/2 preface from an HTTP/1 request line as soon as the first bytes allow,
// and hands them to the matching codec.
template <class Stream>
bool BasicConnection<Stream>::detect_protocol()
{
    using connection_detail::HTTP2_PREFACE;
    const auto data = first_bytes_.data();
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    const auto compared = std::min(seen.size(), HTTP2_PREFACE.size());
    if (seen.substr(0, compared) != HTTP2_PREFACE.substr(0, compared)) {
        codec_ = std::make_unique<Http1Codec>(current_http_date, std::move(first_bytes_));
    } else if (compared == HTTP2_PREFACE.size()) {
        codec_ = std::make_unique<Http2Codec>(current_http_date, first_bytes_);
        first_bytes_ = {};
    } else {
        return false;
    }
    return true;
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
    if (codec_->finished() && !codec_->owes_answers() && !has_output()) {
        return close();
    }
    if (codec_->wants_input(has_output())) {
        do_read();
    }
}

template <class Stream>
void BasicConnection<Stream>::dispatch(CodecRequest request)
{
    if (hub::may_block(request.request)) {
        return answer_slowly(std::move(request));
    }
    codec_->answer(request.id, hub::respond_to(hub_, request.request));
}

template <class Stream>
void BasicConnection<Stream>::answer_slowly(CodecRequest request)
{
    ++with_handler_;
    boost::asio::post(slow_work_, [self = this->shared_from_this(), request = std::move(request)]() mutable {
        auto response = hub::respond_to(self->hub_, request.request);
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
        boost::asio::buffer(output_in_flight_) + in_flight_sent_,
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
    in_flight_sent_ += size;
    if (in_flight_sent_ < output_in_flight_.size()) {
        return write_some();
    }
    writing_ = false;
    output_in_flight_.clear();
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
