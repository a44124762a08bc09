#pragma once

#include "service/net/codec.hpp"
#include "service/net/http_date.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>

namespace tovra::net {

// HTTP/1.0 and HTTP/1.1: requests in turn, with persistent connections unless the client
// asks to close. One request is out at a time and the next is parsed only once it has been
// answered, so answers leave in the order of their requests; every answer already given
// waits in one output, so that pipelined requests cost one write between them. Malformed
// requests, headers over MAX_HEADER_BYTES and bodies over MAX_BODY_BYTES end the connection
// after their answer.
class Http1Codec final : public Codec {
public:
    // `received` holds bytes already read from the connection.
    explicit Http1Codec(DateClock clock, boost::beast::flat_buffer received = {});

    boost::asio::mutable_buffer receive_space() override;
    void received(std::size_t size) override;
    void end_of_input() override;
    std::optional<CodecRequest> next_request() override;
    void answer(std::int32_t id, const hub::ControlResponse& response) override;
    void take_output(std::string& out) override;
    bool wants_input(bool output_unsent) const override;
    bool finished() const override { return finished_; }
    bool owes_answers() const override { return outstanding_.has_value(); }
    bool is_idle() const override;

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    // How the request out now is to be answered.
    struct Outstanding {
        unsigned version;
        bool head;
        bool keep_alive;
    };

    std::optional<CodecRequest> hand_out(std::optional<std::string> body_error);
    void answer_malformed(boost::beast::error_code ec);
    void append_response(const hub::ControlResponse& response, unsigned version, bool head, bool keep_alive);

    DateClock clock_;
    boost::beast::flat_buffer input_;
    std::optional<Parser> parser_;
    // Bytes of the current request's header that the parser has taken so far: the bound is
    // on the whole header, however its reads fall.
    std::size_t header_taken_ = 0;
    bool continue_sent_ = false;
    std::optional<Outstanding> outstanding_;
    std::string output_;
    bool input_ended_ = false;
    bool finished_ = false;
};

}  // namespace tovra::net
