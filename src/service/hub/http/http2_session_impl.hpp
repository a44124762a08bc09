/*
 * Runs an HTTP/2 connection by passing bytes between an asynchronous stream and nghttp2. Bytes
 * read go through feed(), where nghttp2 calls the static callbacks that build up a request per
 * stream and dispatch it when its last frame arrives. Answers are queued by submit_response() and
 * leave through do_write(), which collects nghttp2's output and calls read_body() for the bodies.
 * The nghttp2 session and the stream map have no lock, so they may be touched only from the
 * stream's executor; slow work gets its own copy of the request and posts the answer back. Pending
 * handlers hold a shared_ptr, which keeps the session alive until they have run.
 */
#pragma once

// The definitions of BasicHttp2Session, for the files that instantiate it.

#include "service/hub/http/http2_session.hpp"

#include "service/hub/http/ascii.hpp"
#include "service/hub/http/http_date.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/routes.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <string_view>
#include <vector>

namespace tovra::hub {
namespace beast = boost::beast;

namespace http2_detail {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The entry points at the caller's characters, which must stay alive until nghttp2 copies them on
// submission. The casts are there because nghttp2_nv has non-const fields; nghttp2 does not write
// through them.
inline nghttp2_nv header(std::string_view name, std::string_view value)
{
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace http2_detail

// The timer takes its executor from the member, since the parameter has been moved from by then;
// stream_ must therefore stay declared before idle_timer_.
template <class ByteStream, class SlowExecutor>
BasicHttp2Session<ByteStream, SlowExecutor>::BasicHttp2Session(ByteStream stream, beast::flat_buffer received, SlowExecutor slow_work)
    : stream_(std::move(stream)),
      idle_timer_(stream_.get_executor()),
      received_(std::move(received)),
      slow_work_(std::move(slow_work))
{
}

// Must be called once, on a session already owned by a shared_ptr, because the reads, writes and
// timer call shared_from_this(). If feed() closes the session, the three calls after it see
// closed_ and do nothing.
template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::start()
{
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return close();
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session* session = nullptr;
    const int created = nghttp2_session_server_new(&session, callbacks, this);
    // nghttp2 keeps its own copy of the callbacks, so the table is released here whether or not
    // the session was created.
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        return close();
    }
    session_.reset(session);

    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS}};
    // Queued before any input is handled, because the first frame a server sends must be SETTINGS.
    nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // nghttp2 expects the client preface first, so the bytes that came with the session go in
    // before anything newly read.
    const auto already = received_.data();
    feed(static_cast<const std::uint8_t*>(already.data()), already.size());
    received_.consume(received_.size());
    do_write();
    watch_idleness();
    do_read();
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::feed(const std::uint8_t* data, std::size_t size)
{
    // The callbacks run inside this call, so close() must leave session_ in place. A negative
    // result is fatal to the whole connection; errors of a single stream do not show up here.
    if (nghttp2_session_mem_recv(session_.get(), data, size) < 0) {
        close();
    }
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::do_read()
{
    if (closed_) {
        return;
    }
    stream_.async_read_some(boost::asio::buffer(read_buffer_), [self = this->shared_from_this()](beast::error_code ec, std::size_t size) {
        self->on_read(ec, size);
    });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::on_read(beast::error_code ec, std::size_t size)
{
    if (ec || closed_) {
        return close();
    }
    feed(read_buffer_.data(), size);
    do_write();
    watch_idleness();
    do_read();
}

// Keeps at most one write under way, since write_buffer_ must not change until it completes. A
// call made meanwhile returns at once, and on_write() calls again to pick up what was queued.
template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::do_write()
{
    if (writing_ || closed_) {
        return;
    }
    write_buffer_.clear();
    for (;;) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session_.get(), &data);
        if (size < 0) {
            return close();
        }
        if (size == 0) {
            break;
        }
        // The data belongs to nghttp2 and is valid only until the next nghttp2_session_mem_send
        // call, hence the copy.
        write_buffer_.append(http2_detail::as_text(data, static_cast<std::size_t>(size)));
    }
    if (write_buffer_.empty()) {
        // With nothing to send and nghttp2 wanting neither direction, the connection is finished,
        // for example after a GOAWAY once its streams are done.
        if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) {
            close();
        }
        return;
    }
    writing_ = true;
    // Called after writing_ is set, so that a client that stops reading meets the deadline even
    // while streams are open.
    watch_idleness();
    boost::asio::async_write(stream_, boost::asio::buffer(write_buffer_),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::on_write(beast::error_code ec)
{
    writing_ = false;
    if (ec) {
        return close();
    }
    // Comes before the idleness check because it may set writing_ again, and because sending a
    // final frame can remove streams from streams_.
    do_write();
    watch_idleness();
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::watch_idleness()
{
    if (closed_) {
        return;
    }
    // A stream whose handler is still working is not an idle connection.
    if (!streams_.empty() && !writing_) {
        idle_timer_.cancel();
        return;
    }
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and leaves
    // the session open.
    idle_timer_.expires_after(IDLE_TIMEOUT);
    idle_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) {
            self->close();
        }
    });
}

template <class ByteStream, class SlowExecutor>
typename BasicHttp2Session<ByteStream, SlowExecutor>::Stream* BasicHttp2Session<ByteStream, SlowExecutor>::find_stream(std::int32_t stream_id)
{
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : &found->second;
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::dispatch(std::int32_t stream_id)
{
    auto* stream = find_stream(stream_id);
    if (!stream) {
        return;
    }
    if (!may_block(stream->request)) {
        // Called from nghttp2's frame callback: the answer is only submitted here, and the
        // read that fed the frame writes it.
        return submit_response(stream_id, respond_to(stream->request));
    }
    // The id is captured rather than the Stream pointer, because the stream may be erased while
    // the work runs; submit_response() looks it up again. The request is moved out, so the
    // stream's own copy must not be read afterwards.
    boost::asio::post(slow_work_, [self = this->shared_from_this(), stream_id, request = std::move(stream->request)]() mutable {
        auto answer = respond_to(request);
        // The reference goes back with the answer: the session ends on its connection's thread.
        const auto executor = self->stream_.get_executor();
        boost::asio::post(executor, [self = std::move(self), stream_id, answer = std::move(answer)] {
            self->submit_response(stream_id, answer);
            // No read is behind this answer to flush it, so it has to start the write itself.
            self->do_write();
        });
    });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::submit_response(std::int32_t stream_id, const ControlResponse& answer)
{
    auto* stream = find_stream(stream_id);
    if (closed_ || !stream) {
        return;  // the client reset the stream or went away meanwhile
    }
    const auto status = std::to_string(answer.status);
    const auto length = std::to_string(answer.body.size());
    const auto date = current_http_date();
    // These entries refer to local strings and to `answer`; nghttp2 copies them during the submit
    // call below. For a HEAD request content-length still gives the size of the body that is left
    // out.
    std::vector<nghttp2_nv> headers{http2_detail::header(":status", status), http2_detail::header("date", date), http2_detail::header("content-length", length)};
    if (!answer.content_type.empty()) {
        headers.push_back(http2_detail::header("content-type", answer.content_type));
    }
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const bool with_body = !stream->head && !answer.body.empty();
    // read_body() runs later, when nghttp2 is asked for output and `answer` may be gone, so the
    // stream keeps the body.
    stream->response_body = answer.body;
    // A null provider makes nghttp2 end the stream with the headers. If the submission fails, the
    // stream is reset so that the client does not wait for an answer.
    if (nghttp2_submit_response(session_.get(), stream_id, headers.data(), headers.size(), with_body ? &provider : nullptr) != 0) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    }
}

// May be called repeatedly; the first call does the work. Cancelling the timer and closing the
// stream complete the pending handlers with errors, which lets go of their references to the
// session.
template <class ByteStream, class SlowExecutor>
void BasicHttp2Session<ByteStream, SlowExecutor>::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    idle_timer_.cancel();
    beast::error_code ignored;
    stream_.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    stream_.close(ignored);
}

template <class ByteStream, class SlowExecutor>
int BasicHttp2Session<ByteStream, SlowExecutor>::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
{
    // Trailers arrive as HEADERS of another category and must not start a new entry.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        static_cast<BasicHttp2Session*>(user_data)->streams_.try_emplace(frame->hd.stream_id);
    }
    return 0;
}

template <class ByteStream, class SlowExecutor>
int BasicHttp2Session<ByteStream, SlowExecutor>::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_data,
                            std::size_t name_length, const std::uint8_t* value_data, std::size_t value_length,
                            std::uint8_t, void* user_data)
{
    auto* stream = static_cast<BasicHttp2Session*>(user_data)->find_stream(frame->hd.stream_id);
    if (!stream) {
        return 0;
    }
    // Names and values both count, summed over the stream: ":method" with "GET" adds 7 + 3 = 10
    // bytes. Trailer fields add to the same sum.
    stream->header_bytes += name_length + value_length;
    if (stream->header_bytes > MAX_HEADER_BYTES) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
    }
    const auto name = http2_detail::as_text(name_data, name_length);
    std::string value(http2_detail::as_text(value_data, value_length));
    auto& request = stream->request;
    if (name == ":method") {
        // Kept outside the request, which dispatch() may move away before the answer is submitted.
        stream->head = value == "HEAD";
        request.method = std::move(value);
    } else if (name == ":path") {
        request.target = std::move(value);
    } else if (name == ":authority" || (name == "host" && !request.host)) {
        request.host = std::move(value);
    } else if (name == "content-type") {
        request.content_type = std::move(value);
    } else if (name == "origin" || name == "referer") {
        request.has_origin_or_referer = true;
    }
    return 0;
}

template <class ByteStream, class SlowExecutor>
int BasicHttp2Session<ByteStream, SlowExecutor>::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                std::size_t length, void* user_data)
{
    auto* stream = static_cast<BasicHttp2Session*>(user_data)->find_stream(stream_id);
    if (!stream || stream->request.body_error) {
        return 0;
    }
    auto& body = stream->request.body;
    // A body of exactly MAX_BODY_BYTES is still accepted. Past that, the request is still
    // dispatched at its end, carrying body_error.
    if (body.size() + length > MAX_BODY_BYTES) {
        // The rest of the body is dropped as it arrives, never buffered.
        stream->request.body_error = body_limit_error();
        body.clear();
        return 0;
    }
    body.append(http2_detail::as_text(data, length));
    return 0;
}

template <class ByteStream, class SlowExecutor>
int BasicHttp2Session<ByteStream, SlowExecutor>::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
{
    const bool request_part = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    // The flag sits on HEADERS when a request has no body, otherwise on the last DATA frame or on
    // the trailers. nghttp2 has delivered the frame's fields or data by now.
    if (request_part && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        static_cast<BasicHttp2Session*>(user_data)->dispatch(frame->hd.stream_id);
    }
    return 0;
}

template <class ByteStream, class SlowExecutor>
int BasicHttp2Session<ByteStream, SlowExecutor>::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data)
{
    // Invalidates pointers from find_stream() for this id; an answer still being worked out is
    // dropped when it comes back.
    static_cast<BasicHttp2Session*>(user_data)->streams_.erase(stream_id);
    return 0;
}

template <class ByteStream, class SlowExecutor>
ssize_t BasicHttp2Session<ByteStream, SlowExecutor>::read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                                std::uint32_t* data_flags, nghttp2_data_source*, void* user_data)
{
    auto* stream = static_cast<BasicHttp2Session*>(user_data)->find_stream(stream_id);
    if (!stream) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    const auto& body = stream->response_body;
    // Sends the next piece that fits. With a length of 16384, a 40000-byte body goes out as 16384,
    // 16384 and 7232 bytes, and the last call also sets the end flag.
    const auto size = std::min(length, body.size() - stream->response_sent);
    std::copy_n(body.data() + stream->response_sent, size, buffer);
    stream->response_sent += size;
    if (stream->response_sent == body.size()) {
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace tovra::hub
