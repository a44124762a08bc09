#include "service/net/http1_codec.hpp"

#include "service/net/http_date.hpp"
#include "service/net/limits.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <iterator>
#include <string_view>

namespace tovra::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

std::optional<std::string> header_value(const http::fields& fields, http::field name)
{
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return std::nullopt;
    }
    return std::string(found->value());
}

hub::ControlRequest control_request(http::request<http::string_body>& request, std::optional<std::string> body_error)
{
    hub::ControlRequest control;
    control.method = std::string(request.method_string());
    control.target = std::string(request.target());
    for (auto [host, end] = request.equal_range(http::field::host); host != end; ++host) {
        control.hosts.emplace_back(host->value());
    }
    control.content_type = header_value(request, http::field::content_type);
    control.has_origin_or_referer = request.count(http::field::origin) > 0 || request.count(http::field::referer) > 0;
    control.body = std::move(request.body());
    control.body_error = std::move(body_error);
    return control;
}

void append_number(std::string& out, std::size_t number)
{
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end);
}

}  // namespace

void Http1Codec::receive(std::string_view bytes)
{
    auto& input = exchange().input;
    input.commit(boost::asio::buffer_copy(input.prepare(bytes.size()), boost::asio::buffer(bytes)));
}

Http1Codec::Exchange& Http1Codec::exchange()
{
    if (!exchange_) {
        exchange_ = std::make_unique<Exchange>();
    }
    return *exchange_;
}

std::optional<CodecRequest> Http1Codec::next_request()
{
    if (phase_ != Phase::Reading) {
        return std::nullopt;
    }
    if (!exchange_) {
        if (input_ended_) {
            phase_ = Phase::Closing;  // closed between requests
        }
        return std::nullopt;
    }
    auto& exchange = *exchange_;
    beast::error_code ec;
    const bool done = parse(exchange, ec);
    if (ec == http::error::body_limit) {
        return hand_out(body_limit_error());
    }
    if (ec) {
        refuse(ec);
        return std::nullopt;
    }
    if (done) {
        return hand_out(std::nullopt);
    }
    const bool begun = exchange.request_begun();
    if (input_ended_) {
        if (begun && !exchange.parser->is_header_done()) {
            refuse(http::error::partial_message);  // the client stopped half-way through its headers
        } else {
            phase_ = Phase::Closing;  // closed between requests, or gone in the middle of a body: nobody to answer
        }
        return std::nullopt;
    }
    if (begun && exchange.parser->is_header_done() && !exchange.continue_sent) {
        const auto& request = exchange.parser->get();
        const auto expect = request.find(http::field::expect);
        if (expect != request.end() && beast::iequals(expect->value(), "100-continue")) {
            exchange.output.made() += CONTINUE;
            exchange.continue_sent = true;
        }
    }
    rest_if_idle();
    return std::nullopt;
}

// Parses what has been received; whether a request is whole. A parser is made for a request
// once some of it has come.
bool Http1Codec::parse(Exchange& exchange, beast::error_code& ec)
{
    auto& input = exchange.input;
    if (!exchange.parser && input.size() > 0) {
        exchange.parser.emplace();
        exchange.parser->header_limit(MAX_HEADER_BYTES);
        exchange.parser->body_limit(MAX_BODY_BYTES);
        exchange.header_taken = 0;
        exchange.continue_sent = false;
    }
    if (!exchange.parser) {
        return false;
    }
    auto& parser = *exchange.parser;
    while (input.size() > 0 && !parser.is_done()) {
        // The parser takes header lines as they come and bounds only what it has not taken
        // yet, so the header is counted here; it stops at the header's end to tell its size.
        const bool in_header = !parser.is_header_done();
        parser.eager(!in_header);
        const auto taken = parser.put(input.data(), ec);
        input.consume(taken);
        // An error of the parser's own stands: a header that ends within the bound but
        // announces a body over its bound is not done either, and what follows it in the
        // same read is no part of it.
        if (in_header && (!ec || ec == http::error::need_more)) {
            exchange.header_taken += taken;
            const auto header_seen = exchange.header_taken + (parser.is_header_done() ? 0 : input.size());
            if (header_seen > MAX_HEADER_BYTES) {
                ec = http::error::header_limit;
            }
        }
        if (ec) {
            break;
        }
    }
    if (ec == http::error::need_more) {
        ec = {};
    }
    return !ec && parser.is_done();
}

std::optional<CodecRequest> Http1Codec::hand_out(std::optional<std::string> body_error)
{
    auto& request = exchange_->parser->get();
    // After an unread body the connection is out of step with the client: it must close.
    outstanding_ = {request.version(), request.method() == http::verb::head, request.keep_alive() && !body_error};
    phase_ = Phase::Handling;
    auto control = control_request(request, std::move(body_error));
    exchange_->parser.reset();
    return CodecRequest{0, std::move(control)};
}

void Http1Codec::answer(std::int32_t, const hub::ControlResponse& response)
{
    append_response(response, outstanding_);
    phase_ = outstanding_.keep_alive ? Phase::Reading : Phase::Closing;
}

void Http1Codec::refuse(beast::error_code ec)
{
    exchange_->parser.reset();
    const bool too_large = ec == http::error::header_limit;
    const hub::ControlResponse response{
        too_large ? 431u : 400u, hub::TEXT_CONTENT_TYPE,
        too_large ? "Request header fields too large" : "Malformed HTTP request: " + ec.message()};
    append_response(response, {});
    phase_ = Phase::Closing;
}

// The response as HTTP/1 puts it on the wire. HTTP/1.1 keeps a connection open unless told
// otherwise, HTTP/1.0 closes it unless told otherwise.
void Http1Codec::append_response(const hub::ControlResponse& response, const Outstanding& answered)
{
    auto& out = exchange().output.made();
    out += answered.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(out, response.status);
    out += ' ';
    out += http::obsolete_reason(static_cast<http::status>(response.status));
    out += "\r\nDate: ";
    out += clock_();
    if (!response.content_type.empty()) {
        out += "\r\nContent-Type: ";
        out += response.content_type;
    }
    // A response to HEAD announces the length of the body it leaves out.
    out += "\r\nContent-Length: ";
    append_number(out, response.body.size());
    if (answered.version != 10 && !answered.keep_alive) {
        out += "\r\nConnection: close";
    } else if (answered.version == 10 && answered.keep_alive) {
        out += "\r\nConnection: keep-alive";
    }
    out += "\r\n\r\n";
    if (!answered.head) {
        out += response.body;
    }
}

std::string_view Http1Codec::output() { return exchange_ ? exchange_->output.next() : std::string_view(); }

void Http1Codec::sent(std::size_t size)
{
    exchange_->output.sent(size);
    rest_if_idle();
}

// Between requests, with nothing received of the next one and everything sent, the codec
// gives back its parser and buffers.
void Http1Codec::rest_if_idle() noexcept
{
    const auto& exchange = *exchange_;
    if (phase_ == Phase::Reading && exchange.input.size() == 0 && !exchange.request_begun() &&
        exchange.output.unsent() == 0) {
        exchange_.reset();
    }
}

bool Http1Codec::holds_all_it_reads() const
{
    return phase_ == Phase::Handling && exchange_ && exchange_->input.size() >= READ_SIZE;
}

// While a request is out, the codec still reads, so that the peer's end is seen at once, but
// holds at most one read's worth of what follows it; nothing is read while an answer is
// unsent: a client that pipelines requests and never reads its answers gets no more of them
// buffered than that.
CodecState Http1Codec::state() const
{
    const bool leaving = exchange_ && exchange_->output.unsent() > 0;
    if (phase_ == Phase::Closing) {
        return leaving ? CodecState::Answering : CodecState::Done;
    }
    if (leaving || input_ended_) {
        return CodecState::Answering;
    }
    if (phase_ == Phase::Handling) {
        return holds_all_it_reads() ? CodecState::Answering : CodecState::Busy;
    }
    return exchange_ ? CodecState::Busy : CodecState::Resting;
}

}  // namespace tovra::net
