/*
 * Runs one HTTP/1 connection as a cycle of completions: serve_received parses and answers what is
 * buffered, then do_write sends the gathered answers or do_read asks for more, and the end of
 * either leads back to serve_received. A request that may block leaves for the slow executor and
 * posts its answer back. The flags and buffers have no lock, so all but that slow call must run on
 * the stream's executor. Pending handlers hold a shared_ptr to the session, which keeps it alive
 * until they have run.
 */
#pragma once

// The definitions of BasicHttp1Session, for the files that instantiate it.

#include "service/hub/http/http1_session.hpp"

#include "service/hub/http/ascii.hpp"
#include "service/hub/http/http_date.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/routes.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>

namespace tovra::hub {

namespace http1_detail {

namespace beast = boost::beast;
namespace http = beast::http;

// Reads arrive in pieces of at most this size; the parser bounds headers and bodies.
inline constexpr std::size_t READ_SIZE = 16 * 1024;
inline constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// Keeps an absent header (nullopt) apart from one that is present but empty.
inline std::optional<std::string> header_value(const http::fields& fields, http::field name)
{
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return std::nullopt;
    }
    return std::string(found->value());
}

inline ControlRequest control_request(http::request<http::string_body>& request, std::optional<std::string> body_error)
{
    ControlRequest control;
    control.method = std::string(request.method_string());
    control.target = std::string(request.target());
    control.host = header_value(request, http::field::host);
    control.content_type = header_value(request, http::field::content_type);
    control.has_origin_or_referer = request.count(http::field::origin) > 0 || request.count(http::field::referer) > 0;
    control.body = std::move(request.body());
    control.body_error = std::move(body_error);
    return control;
}

inline void append_number(std::string& out, std::size_t number)
{
    // The largest 64-bit number has 20 digits, so to_chars has room enough.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end);
}

// The response as HTTP/1 puts it on the wire. HTTP/1.1 keeps a connection open unless told
// otherwise, HTTP/1.0 closes it unless told otherwise.
inline void append_response(std::string& out, const ControlResponse& answer, unsigned version, bool head, bool keep_alive)
{
    // Beast gives the version as major times ten plus minor: 10 is HTTP/1.0, 11 is HTTP/1.1.
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(out, answer.status);
    out += ' ';
    out += http::obsolete_reason(static_cast<http::status>(answer.status));
    out += "\r\nDate: ";
    out += current_http_date();
    if (!answer.content_type.empty()) {
        out += "\r\nContent-Type: ";
        out += answer.content_type;
    }
    // A response to HEAD announces the length of the body it leaves out.
    out += "\r\nContent-Length: ";
    append_number(out, answer.body.size());
    if (version != 10 && !keep_alive) {
        out += "\r\nConnection: close";
    } else if (version == 10 && keep_alive) {
        out += "\r\nConnection: keep-alive";
    }
    out += "\r\n\r\n";
    if (!head) {
        out += answer.body;
    }
}

}  // namespace http1_detail

// deadline_ takes its executor from stream_, so stream_ must stay declared before it.
template <class ByteStream, class SlowExecutor>
BasicHttp1Session<ByteStream, SlowExecutor>::BasicHttp1Session(ByteStream stream, boost::beast::flat_buffer received,
                                                               SlowExecutor slow_work)
    : stream_(std::move(stream)),
      deadline_(stream_.get_executor()),
      buffer_(std::move(received)),
      slow_work_(std::move(slow_work))
{
}

// The session must already be owned by a shared_ptr, because watch_deadline calls
// shared_from_this. The bytes handed over are served before any read, as they may hold a whole
// request.
template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::start()
{
    last_progress_ = std::chrono::steady_clock::now();
    watch_deadline();
    serve_received();
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::watch_deadline()
{
    deadline_.expires_at(last_progress_ + IDLE_TIMEOUT);
    deadline_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
        if (!ec) {
            self->on_deadline();
        }
    });
}

// Reads and writes only move last_progress_; the timer is not set again for each. With a limit of
// T, a timer due at T and progress at 0.4 T, this finds 0.6 T elapsed and waits again until 1.4 T.
template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::on_deadline()
{
    if (closed_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (answering_slowly_) {
        last_progress_ = now;  // the handler is working, not the client
    }
    if (now - last_progress_ >= IDLE_TIMEOUT) {
        return close();
    }
    watch_deadline();
}

// Answers every complete request in the buffer; then writes the answers, or reads more.
template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::serve_received()
{
    // Parsing stops behind a request sent to the slow executor, so that no later answer overtakes
    // it, and behind an answer that closes the connection.
    while (!closed_ && !answering_slowly_ && !close_after_output_ && serve_one()) {
    }
    if (closed_) {
        return;
    }
    if (!pending_output_.empty() || writing_) {
        return do_write();  // its end serves on
    }
    if (answering_slowly_) {
        return;  // the answer serves on
    }
    do_read();
}

// Parses what the buffer holds of the current request; true when the request was answered
// at once and the next one may follow.
template <class ByteStream, class SlowExecutor>
bool BasicHttp1Session<ByteStream, SlowExecutor>::serve_one()
{
    namespace http = boost::beast::http;
    // The parser outlives this call, so a request split over several reads goes on where it
    // stopped.
    if (!parser_) {
        parser_.emplace();
        parser_->header_limit(MAX_HEADER_BYTES);
        parser_->body_limit(MAX_BODY_BYTES);
        parser_->eager(true);
        continue_sent_ = false;
    }
    boost::beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
        buffer_.consume(parser_->put(buffer_.data(), ec));
        if (ec) {
            break;
        }
    }
    // need_more only says that the buffer ends inside an element: what put did not consume stays
    // in buffer_ and is offered again with the next bytes.
    if (ec == http::error::need_more) {
        ec = {};
    }
    // The headers have been read by then, so the request is answered through the usual path, with
    // the error telling that its body is incomplete.
    if (ec == http::error::body_limit) {
        respond(body_limit_error());
        return false;
    }
    if (ec) {
        respond_to_malformed(ec);
        return false;
    }
    if (parser_->is_done()) {
        respond(std::nullopt);
        return true;
    }
    // Such a client may hold its body back until it gets this interim answer. It is sent once per
    // request, and not at all when the whole body has already arrived.
    if (parser_->is_header_done() && !continue_sent_) {
        const auto& request = parser_->get();
        const auto expect = request.find(http::field::expect);
        if (expect != request.end() && equals_ignoring_case(expect->value(), "100-continue")) {
            pending_output_ += http1_detail::CONTINUE;
            continue_sent_ = true;
        }
    }
    return false;
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::respond(std::optional<std::string> body_error)
{
    auto& request = parser_->get();
    const bool head = request.method() == boost::beast::http::verb::head;
    const unsigned version = request.version();
    // After an unread body the connection is out of step with the client: it must close.
    const bool keep_alive = request.keep_alive() && !body_error;
    auto control = http1_detail::control_request(request, std::move(body_error));
    // `request` refers into the parser and is dead from here on, so its version, method and
    // keep-alive were taken out above. The next serve_one then starts a fresh parser.
    parser_.reset();
    if (may_block(control)) {
        return respond_slowly(std::move(control), version, head, keep_alive);
    }
    append_response(respond_to(control), version, head, keep_alive);
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::respond_slowly(ControlRequest request, unsigned version, bool head,
                                                                 bool keep_alive)
{
    // Set before the post, so that serve_received sees it as soon as respond returns and neither
    // parses on nor reads.
    answering_slowly_ = true;
    boost::asio::post(slow_work_, [self = this->shared_from_this(), request = std::move(request), version, head, keep_alive]() mutable {
        // This runs off the connection's thread: it works on its own copy of the request and
        // leaves changes of the session's state to the handler posted below.
        auto answer = respond_to(request);
        // The reference goes back with the answer: the session ends on its connection's thread.
        const auto executor = self->stream_.get_executor();
        boost::asio::post(executor, [self = std::move(self), answer = std::move(answer), version, head, keep_alive] {
            self->answering_slowly_ = false;
            // The connection may have closed while the work ran; the answer is then dropped.
            if (self->closed_) {
                return;
            }
            self->last_progress_ = std::chrono::steady_clock::now();
            self->append_response(answer, version, head, keep_alive);
            self->serve_received();
        });
    });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::append_response(const ControlResponse& answer, unsigned version,
                                                                  bool head, bool keep_alive)
{
    http1_detail::append_response(pending_output_, answer, version, head, keep_alive);
    // Once one answer closes the connection, no later one can reopen the question.
    close_after_output_ = close_after_output_ || !keep_alive;
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::respond_to_malformed(boost::beast::error_code ec)
{
    namespace http = boost::beast::http;
    parser_.reset();
    if (ec.category() != http::make_error_code(http::error::bad_target).category()) {
        // Not an HTTP error (reset, timeout, ...): the connection is gone or useless.
        return close();
    }
    const bool too_large = ec == http::error::header_limit;
    const ControlResponse answer{too_large ? 431u : 400u, TEXT_CONTENT_TYPE,
                                 too_large ? "Request header fields too large" : "Malformed HTTP request: " + ec.message()};
    // The request's own version may never have been read, so 1.1 is used. The connection closes
    // because the start of a next request cannot be found behind broken bytes.
    append_response(answer, 11, false, false);
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::do_read()
{
    stream_.async_read_some(buffer_.prepare(http1_detail::READ_SIZE),
                            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t size) {
                                self->on_read(ec, size);
                            });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::on_read(boost::beast::error_code ec, std::size_t size)
{
    if (closed_) {
        return;
    }
    // serve_one creates a parser even for an empty buffer, so got_some is what tells a request
    // begun from an idle connection.
    if (ec == boost::asio::error::eof && parser_ && parser_->got_some() && !parser_->is_header_done()) {
        // The client stopped half-way through a request line or its headers.
        respond_to_malformed(boost::beast::http::error::partial_message);
        return serve_received();
    }
    if (ec) {
        // Closed between requests, or gone in the middle of a body: nobody to answer.
        return close();
    }
    buffer_.commit(size);
    last_progress_ = std::chrono::steady_clock::now();
    serve_received();
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::do_write()
{
    // Two writes under way at once could mix their bytes on the stream.
    if (writing_ || pending_output_.empty()) {
        return;
    }
    // The answers that arrive while this write is under way wait in pending_output_.
    std::swap(pending_output_, output_in_flight_);
    writing_ = true;
    // async_write holds only a view of output_in_flight_, which must stay unchanged until
    // on_write; new answers therefore gather in the other string.
    boost::asio::async_write(stream_, boost::asio::buffer(output_in_flight_),
                             [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->on_write(ec); });
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::on_write(boost::beast::error_code ec)
{
    writing_ = false;
    if (closed_) {
        return;
    }
    if (ec) {
        return close();
    }
    last_progress_ = std::chrono::steady_clock::now();
    // Must be empty before the next swap, or answers already sent would become pending again.
    output_in_flight_.clear();
    if (!pending_output_.empty()) {
        return do_write();
    }
    // Reached only with nothing left to send, so the answers queued before the closing one have
    // gone out too.
    if (close_after_output_) {
        return close();
    }
    // Requests may still lie in the buffer. While a slow answer is due, its own handler goes on
    // instead.
    if (!answering_slowly_) {
        serve_received();
    }
}

template <class ByteStream, class SlowExecutor>
void BasicHttp1Session<ByteStream, SlowExecutor>::close()
{
    if (closed_) {
        return;
    }
    // Handlers still on their way arrive after this and return when they find the flag set.
    closed_ = true;
    deadline_.cancel();
    boost::beast::error_code ignored;
    stream_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
    stream_.close(ignored);
}

}  // namespace tovra::hub
