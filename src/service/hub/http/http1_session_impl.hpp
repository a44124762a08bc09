#pragma once

// The definitions of BasicHttp1Session, for the files that instantiate it.

#include "service/hub/http/http1_session.hpp"

#include "service/hub/http/ascii.hpp"
#include "service/hub/http/http_date.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/routes.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace tovra::hub {
namespace beast = boost::beast;
namespace http = beast::http;

namespace http1_detail {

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

inline http::response<http::string_body> http_response(const ControlResponse& answer, unsigned version, bool head)
{
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.set(http::field::date, http_date());
    if (!answer.content_type.empty()) {
        response.set(http::field::content_type, answer.content_type);
    }
    response.content_length(answer.body.size());
    // A response to HEAD announces the length of the body it leaves out.
    if (!head) {
        response.body() = answer.body;
    }
    return response;
}

}  // namespace http1_detail

template <class ByteStream>
BasicHttp1Session<ByteStream>::BasicHttp1Session(ByteStream stream, beast::flat_buffer received)
    : stream_(std::move(stream)), buffer_(std::move(received)), continue_{http::status::continue_, 11}
{
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::start() { do_read_header(); }

template <class ByteStream>
void BasicHttp1Session<ByteStream>::do_read_header()
{
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    parser_->body_limit(MAX_BODY_BYTES);
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read_header(ec); });
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::on_read_header(beast::error_code ec)
{
    if (ec == http::error::end_of_stream) {
        return close();
    }
    if (ec == http::error::body_limit) {
        return respond(body_limit_error());
    }
    if (ec) {
        return respond_to_malformed(ec);
    }
    if (parser_->is_done()) {
        return respond(std::nullopt);
    }
    const auto& request = parser_->get();
    const auto expect = request.find(http::field::expect);
    if (expect != request.end() && equals_ignoring_case(expect->value(), "100-continue")) {
        return do_send_continue();
    }
    do_read_body();
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::do_send_continue()
{
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_write(stream_, continue_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            return self->close();
        }
        self->do_read_body();
    });
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::do_read_body()
{
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read_body(ec); });
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::on_read_body(beast::error_code ec)
{
    if (ec == http::error::body_limit) {
        return respond(body_limit_error());
    }
    if (ec) {
        // The client went away or stalled in the middle of its body: nobody to answer.
        return close();
    }
    respond(std::nullopt);
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::respond(std::optional<std::string> body_error)
{
    auto& request = parser_->get();
    const bool head = request.method() == http::verb::head;
    const unsigned version = request.version();
    // After an unread body the connection is out of step with the client: it must close.
    const bool keep_alive = request.keep_alive() && !body_error;
    const auto answer = respond_to(http1_detail::control_request(request, std::move(body_error)));
    response_ = http1_detail::http_response(answer, version, head);
    response_.keep_alive(keep_alive);
    do_write();
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::respond_to_malformed(beast::error_code ec)
{
    if (ec.category() != http::make_error_code(http::error::bad_target).category()) {
        // Not an HTTP error (reset, timeout, ...): the connection is gone or useless.
        return close();
    }
    const bool too_large = ec == http::error::header_limit;
    const ControlResponse answer{too_large ? 431u : 400u, TEXT_CONTENT_TYPE,
                                 too_large ? "Request header fields too large" : "Malformed HTTP request: " + ec.message()};
    response_ = http1_detail::http_response(answer, 11, false);
    response_.keep_alive(false);
    do_write();
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::do_write()
{
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::on_write(beast::error_code ec)
{
    if (ec || !response_.keep_alive()) {
        return close();
    }
    do_read_header();
}

template <class ByteStream>
void BasicHttp1Session<ByteStream>::close()
{
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
}

}  // namespace tovra::hub
