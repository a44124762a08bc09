// The HTTP/1 codec: whatever a local client sends, cut into reads at points the fuzzer picks.
// Each request the codec hands out is answered at once with its own number. What a client
// relies on is checked against a plain parse of the bytes the codec took, with the header's
// bound found apart from the parser: every whole request gets one answer, in order, up to
// the first that ends the connection, and a request that cannot be parsed, or whose header
// is over its bound, gets a 400 or 431 as the last answer. After every step, the output so far
// is whole answers: a client never sees one begun and waits for its rest.
#include "client_script.hpp"
#include "codec_driver.hpp"
#include "harness_check.hpp"

#include "service/net/http1_codec.hpp"
#include "service/net/limits.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <limits>
#include <optional>
#include <vector>

namespace tovra::fuzz {
namespace {

namespace http = boost::beast::http;

// How a client sees the bytes it sent: how many requests are answered by a handler, and
// whether one more answer, a refusal of what could not be parsed, follows.
struct Expected {
    std::size_t handled = 0;
    bool refused = false;
};

HARNESS Expected expected_answers(const std::vector<std::string>& pieces)
{
    Expected expected;
    std::string input;    // not yet parsed
    std::string request;  // the current request's bytes so far, for the header's bound
    std::optional<http::request_parser<http::string_body>> parser;
    for (const auto& piece : pieces) {
        input += piece;
        request += piece;
        for (;;) {
            if (!parser) {
                parser.emplace();
                parser->header_limit(std::numeric_limits<std::uint32_t>::max());
                parser->body_limit(net::MAX_BODY_BYTES);
                parser->eager(true);
            }
            if (!parser->is_header_done()) {
                const auto header_end = request.find("\r\n\r\n");
                const auto header_size = header_end == std::string::npos ? request.size() : header_end + 4;
                if (header_size > net::MAX_HEADER_BYTES) {
                    expected.refused = true;
                    return expected;
                }
            }
            boost::beast::error_code ec;
            while (!input.empty() && !parser->is_done()) {
                input.erase(0, parser->put(boost::asio::buffer(input.data(), input.size()), ec));
                if (ec) {
                    break;
                }
            }
            if (parser->is_done()) {
                ++expected.handled;
                if (!parser->get().keep_alive()) {
                    return expected;
                }
                parser.reset();
                request = input;
                continue;
            }
            if (ec == http::error::body_limit) {
                ++expected.handled;  // answered by the handler with the body's read error
                return expected;
            }
            if (ec && ec != http::error::need_more) {
                expected.refused = true;
                return expected;
            }
            break;  // more to come
        }
    }
    // Cut short by the end of the input: in the headers a 400, in the body nothing.
    expected.refused = parser && parser->got_some() && !parser->is_header_done();
    return expected;
}

// The output of one step, which ends with whole answers: each header, and the body it
// announces unless it answers a HEAD. `answered` counts the handlers' answers so far.
HARNESS void check_whole_answers(std::string_view fresh, const std::vector<bool>& head, std::size_t& answered)
{
    while (!fresh.empty()) {
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        boost::beast::error_code ec;
        fresh.remove_prefix(parser.put(boost::asio::buffer(fresh.data(), fresh.size()), ec));
        support::require(!ec && parser.is_header_done(), "after each step the output is whole answers");
        const auto status = parser.get().result_int();
        if (status == 100) {
            continue;
        }
        const bool refusal = status == 400 || status == 431;
        const bool to_head = !refusal && answered < head.size() && head[answered];
        answered += refusal ? 0 : 1;
        const auto length = to_head ? 0 : parser.content_length().value_or(0);
        support::require(length <= fresh.size(), "after each step the output is whole answers");
        fresh.remove_prefix(length);
    }
}

// Walks the codec's output: interim 100s anywhere, the handled requests' answers in order
// (the k-th carries the body "k"; an answer to HEAD announces it and leaves it out), then at
// most one refusal.
HARNESS void check_output(std::string_view output, const std::vector<bool>& head, const Expected& expected)
{
    std::size_t answered = 0;
    bool refused = false;
    while (!output.empty()) {
        support::require(!refused, "nothing follows the refusal of a request that could not be parsed");
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        boost::beast::error_code ec;
        output.remove_prefix(parser.put(boost::asio::buffer(output.data(), output.size()), ec));
        support::require(!ec && parser.is_header_done(), "the codec writes whole response headers");
        const auto status = parser.get().result_int();
        if (status == 100) {
            continue;
        }
        const auto length = parser.content_length();
        support::require(length.has_value(), "every final response announces its length");
        if (status == 400 || status == 431) {
            refused = true;
            support::require(output.size() == *length, "the refusal's body is whole and last");
            break;
        }
        support::require(answered < head.size(), "no answer without a request");
        const auto body = std::to_string(answered);
        support::require(*length == body.size(), "each answer announces its handler's body");
        if (!head[answered]) {
            support::require(output.substr(0, body.size()) == body, "the answers come in the order of their requests");
            output.remove_prefix(body.size());
        }
        ++answered;
    }
    support::require(answered == head.size(), "every request handed out is answered");
    support::require(answered == expected.handled,
                     "every whole request is handed out, up to the first that ends the connection");
    support::require(refused == expected.refused, "a request that cannot be parsed is refused");
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    const auto script = fuzz::read_client_script(data, size);
    net::Http1Codec codec(support::fixed_http_date);
    std::string output;
    std::vector<bool> head;
    std::size_t checked = 0;
    std::size_t answered = 0;
    const auto serve = [&] {
        while (auto request = codec.next_request()) {
            head.push_back(request->request.method == "HEAD");
            codec.answer(request->id, {200, "text/plain", std::to_string(head.size() - 1)});
        }
        support::take_all_output(codec, output);
        fuzz::check_whole_answers(std::string_view(output).substr(checked), head, answered);
        checked = output.size();
    };
    std::vector<std::string> taken;
    for (const auto& read : script.reads) {
        support::feed(codec, read, serve, taken);
    }
    codec.end_of_input();
    serve();
    support::require(codec.state() == net::CodecState::Done, "once the client has ended, the codec is done");
    fuzz::check_output(output, head, fuzz::expected_answers(taken));
    return 0;
}
