#pragma once

#include "service/net/codec.hpp"
#include "service/net/codec_output.hpp"
#include "service/net/http_date.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::net {

// HTTP/1.0 and HTTP/1.1: requests in turn, with persistent connections unless the client
// asks to close. One request is out at a time and the next is parsed only once it has been
// answered, so answers leave in the order of their requests; every answer already given
// waits in one output, so that pipelined requests cost one write between them. Malformed
// requests, headers over MAX_HEADER_BYTES and bodies over MAX_BODY_BYTES end the connection
// after their answer. Between requests it rests: it frees its parser and buffers.
class Http1Codec final : public Codec {
public:
    explicit Http1Codec(DateClock clock) : clock_(clock) {}

    void receive(std::string_view bytes) override;
    void end_of_input() override { input_ended_ = true; }
    std::optional<CodecRequest> next_request() override;
    void answer(std::int32_t id, const hub::ControlResponse& response) override;
    std::string_view output() override;
    void sent(std::size_t size) override;
    // HTTP/1 has no word for it: the end of the stream says it.
    void say_goodbye() override {}
    CodecState state() const override;
    bool ends_waits() const override { return input_ended_ || holds_all_it_reads(); }

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    // Where the exchange of requests and answers stands. Every change is made by
    // next_request (Reading to Handling or Closing), answer (Handling to Reading or Closing)
    // and refuse (Reading to Closing).
    enum class Phase {
        // Parsing the next request, if any of it has come.
        Reading,
        // The request handed out awaits its answer.
        Handling,
        // No further request: the connection ends once the last answer has left.
        Closing,
    };

    // How the request handed out is to be answered.
    struct Outstanding {
        unsigned version = 11;
        bool head = false;
        bool keep_alive = false;
    };

    // What the codec holds while a request is under way.
    struct Exchange {
        // Received and not parsed yet.
        boost::beast::flat_buffer input;
        std::optional<Parser> parser;
        // Bytes of the current request's header that the parser has taken so far: the bound
        // is on the whole header, however its reads fall.
        std::size_t header_taken = 0;
        bool continue_sent = false;
        CodecOutput output;

        // Some of a request has been parsed.
        bool request_begun() const { return parser && parser->got_some(); }
    };

    Exchange& exchange();
    bool parse(Exchange& exchange, boost::beast::error_code& ec);
    std::optional<CodecRequest> hand_out(std::optional<std::string> body_error);
    void refuse(boost::beast::error_code ec);
    void append_response(const hub::ControlResponse& response, const Outstanding& answered);
    void rest_if_idle() noexcept;
    // A request is out and one read's worth of what follows it is held: nothing more is read
    // until it is answered.
    bool holds_all_it_reads() const;

    DateClock clock_;
    Phase phase_ = Phase::Reading;
    Outstanding outstanding_;
    bool input_ended_ = false;
    // None while the codec rests.
    std::unique_ptr<Exchange> exchange_;
};

}  // namespace tovra::net
