// Whole HTTP/1 connections: whatever a local client sends, cut into reads at points the
// fuzzer picks, served by the service's own HTTP/1 session over an in-memory stream.
#include "connection.hpp"
#include "fuzz_check.hpp"

#include "service/hub/http/http1_session_impl.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace tovra::fuzz {
namespace {

namespace http = boost::beast::http;

constexpr std::array<unsigned, 7> HTTP1_STATUSES{100, 200, 400, 403, 405, 415, 431};

// The service's output is a run of whole responses, each with a status that the API uses
// and the body its Content-Length announces. A response to HEAD announces a body that it
// leaves out; no body of the API begins like a status line, so a body is absent exactly
// when the next response, or the end, follows the header at once.
HARNESS void check_responses(std::string_view output)
{
    while (!output.empty()) {
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        boost::beast::error_code ec;
        const auto header_size = parser.put(boost::asio::buffer(output.data(), output.size()), ec);
        require(!ec && parser.is_header_done(), "the service writes whole response headers");
        const auto& response = parser.get();
        require(std::find(HTTP1_STATUSES.begin(), HTTP1_STATUSES.end(), response.result_int()) != HTTP1_STATUSES.end(),
                "every HTTP/1 status is one the API uses");
        output.remove_prefix(header_size);
        if (response.result() == http::status::continue_) {
            continue;
        }
        const auto length = parser.content_length();
        require(length.has_value(), "every final response announces its length");
        if (output.empty() || output.starts_with("HTTP/1.")) {
            continue;
        }
        require(output.size() >= *length, "every body is as long as announced");
        output.remove_prefix(*length);
    }
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    auto script = fuzz::read_client_script(data, size);
    // The protocol detector hands the session the bytes it has read first.
    std::string first;
    if (!script.reads.empty()) {
        first = std::move(script.reads.front());
        script.reads.erase(script.reads.begin());
    }
    const auto output = fuzz::serve_connection(script, [&](fuzz::InMemoryStream stream) {
        // Requests that may block run on the connection's own thread here.
        const auto slow_work = stream.get_executor();
        std::make_shared<hub::BasicHttp1Session<fuzz::InMemoryStream, fuzz::FuzzExecutor>>(
            std::move(stream), fuzz::already_received(first), slow_work)
            ->start();
    });
    fuzz::check_responses(output);
    return 0;
}
