// Whole connections, either protocol: whatever a local client sends, cut into reads at points
// the fuzzer picks, served by the service's own connection over an in-memory stream, all on
// one thread. The fuzzer also picks how much of the service's output the client reads after
// each of its reads (a write completes only as far as the client reads, as on a socket whose
// buffers are full) and from which operation on the stream fails. Requests that may block
// wait for the client's next bytes before their handler runs, so that a client can reset or
// leave while one is with its handler.
// Checked: over HTTP/1, while a write waits for the client, the service reads at most one
// read's worth; with no failure, what the client reads is whole answers (HTTP/1) or whole
// frames (HTTP/2); over HTTP/2, after every step, the service states 16 KiB of window for
// each stream and no window that the client has read is above its stated size; and once the
// client has closed and read everything and nothing is left to run, the connection is gone,
// long before its deadline: the only connection that may wait for more is one whose client
// has granted too little flow-control window for an answer owed to it.
#include "client_script.hpp"
#include "flow_control.hpp"
#include "fuzz_check.hpp"
#include "http2_frames.hpp"
#include "hub_without_files.hpp"
#include "scripted_stream.hpp"

#include "service/net/connection_impl.hpp"
#include "service/net/limits.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nghttp2/nghttp2.h>

#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace tovra::fuzz {
namespace {

// More than any answer of the API to a request of this target, headers aside.
constexpr std::uint32_t ENOUGH_WINDOW = 256;
// What one read of the connection takes at most.
constexpr std::size_t READ_SIZE = 16 * 1024;

const std::string_view PREFACE(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);

// Whether an HTTP/2 client's bytes hold a setting that shrinks the server's stream windows
// below an answer's size.
HARNESS bool grants_little_window(std::string_view sent)
{
    if (!sent.starts_with(PREFACE)) {
        return false;
    }
    const auto byte = [](std::string_view bytes, std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    for (const auto& frame : frames_of(sent.substr(PREFACE.size()))) {
        if (frame.type != NGHTTP2_SETTINGS) {
            continue;
        }
        const auto& entries = frame.payload;
        for (std::size_t at = 0; at + 6 <= entries.size(); at += 6) {
            const auto id = byte(entries, at) << 8 | byte(entries, at + 1);
            const auto value = byte(entries, at + 2) << 24 | byte(entries, at + 3) << 16 | byte(entries, at + 4) << 8 |
                               byte(entries, at + 5);
            if (id == NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE && value < ENOUGH_WINDOW) {
                return true;
            }
        }
    }
    return false;
}

// Whether each request the client sent is a HEAD, in order, up to the first that ends the
// connection or that the service cannot parse (whose refusal is no answer to a HEAD).
HARNESS std::vector<bool> heads_of(std::string_view sent)
{
    namespace http = boost::beast::http;
    std::vector<bool> heads;
    for (;;) {
        const auto header_end = sent.find("\r\n\r\n");
        if (header_end == std::string_view::npos || header_end + 4 > net::MAX_HEADER_BYTES) {
            return heads;
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(std::numeric_limits<std::uint32_t>::max());
        parser.body_limit(net::MAX_BODY_BYTES);
        parser.eager(true);
        boost::beast::error_code ec;
        sent.remove_prefix(parser.put(boost::asio::buffer(sent.data(), sent.size()), ec));
        if (ec == http::error::body_limit) {
            heads.push_back(parser.get().method() == http::verb::head);
            return heads;
        }
        if (ec || !parser.is_done()) {
            return heads;
        }
        heads.push_back(parser.get().method() == http::verb::head);
        if (!parser.get().keep_alive()) {
            return heads;
        }
    }
}

// Every HTTP/1 answer the client read is whole: a header and as many body bytes as it
// announces, except after a HEAD.
HARNESS void check_whole_http1_answers(std::string_view received, const std::vector<bool>& heads)
{
    namespace http = boost::beast::http;
    std::size_t answered = 0;
    while (!received.empty()) {
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        boost::beast::error_code ec;
        received.remove_prefix(parser.put(boost::asio::buffer(received.data(), received.size()), ec));
        require(!ec && parser.is_header_done(), "the client reads whole answer headers");
        if (parser.get().result_int() == 100) {
            continue;
        }
        const bool head = answered < heads.size() && heads[answered];
        ++answered;
        const auto length = head ? 0 : parser.content_length().value_or(0);
        require(length <= received.size(), "the client reads every answer's whole body");
        received.remove_prefix(length);
    }
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    const auto script = fuzz::read_client_script(data, size);
    // The lists outlive the loops, whose end destroys a connection still waiting.
    std::size_t closed = 0;
    net::ConnectionLists lists([&closed] { ++closed; });
    boost::asio::io_context io;
    boost::asio::io_context slow_work;
    auto wire = std::make_shared<fuzz::ScriptedStream::Wire>(io.get_executor(), script.failing_operation);
    fuzz::ScriptedClient client(wire);
    // The deadline is far beyond the run.
    static char read_buffer[fuzz::READ_SIZE];
    const net::ConnectionContext context{fuzz::hub_without_files(), lists, slow_work.get_executor(),
                                         std::chrono::hours(1), read_buffer};
    auto connection = std::make_shared<net::BasicConnection<fuzz::ScriptedStream>>(fuzz::ScriptedStream(wire), context);
    const std::weak_ptr<void> served = connection;
    connection->start();
    connection.reset();
    // Each returns how many handlers it ran.
    const auto run = [&] {
        io.restart();
        return io.poll();
    };
    const auto read_output = [&](std::size_t limit) {
        std::size_t ran = 0;
        while (client.writing() && limit > 0) {
            const auto before = client.received().size();
            client.read(limit);
            limit -= client.received().size() - before;
            ran += run();
        }
        return ran;
    };
    run();
    std::string sent;
    // Over HTTP/2, the windows as the client sees them: what it sent after the preface, what
    // it read of the service's frames.
    fuzz::WindowLedger windows;
    std::size_t sent_counted = fuzz::PREFACE.size();
    std::size_t received_counted = 0;
    const auto count_windows = [&] {
        if (!sent.starts_with(fuzz::PREFACE)) {
            return;
        }
        windows.client_sent(std::string_view(sent).substr(sent_counted));
        sent_counted = sent.size();
        windows.service_sent(std::string_view(client.received()).substr(received_counted));
        received_counted = client.received().size();
    };
    for (const auto& read : script.reads) {
        client.send(read);
        sent += read;
        // What waited for a handler runs now, after the client's next bytes have arrived.
        slow_work.restart();
        slow_work.poll();
        run();
        read_output(script.output_read_per_step.value_or(std::numeric_limits<std::size_t>::max()));
        count_windows();
    }
    client.close();
    // Until nothing is left to run: pipelined requests that may block each wait for the one
    // before them, so each round may hand the next one to its handler.
    for (bool progress = true; progress;) {
        slow_work.restart();
        progress = slow_work.poll() > 0;
        progress = run() > 0 || progress;
        progress = read_output(std::numeric_limits<std::size_t>::max()) > 0 || progress;
        count_windows();
    }
    const bool http2 = sent.starts_with(fuzz::PREFACE.substr(0, std::min(sent.size(), fuzz::PREFACE.size()))) &&
                       sent.size() >= fuzz::PREFACE.size();
    if (!http2) {
        fuzz::require(client.most_read_while_writing() <= fuzz::READ_SIZE,
                      "over HTTP/1, nothing more is read while an answer waits for the client");
    }
    if (!script.failing_operation) {
        if (http2) {
            std::size_t whole = 0;
            const auto frames = std::string_view(client.received());
            for (const auto& frame : fuzz::frames_of(frames)) {
                whole += fuzz::FRAME_HEADER_SIZE + frame.payload.size();
            }
            fuzz::require(whole == frames.size(), "the client reads whole frames");
        } else {
            fuzz::check_whole_http1_answers(client.received(), fuzz::heads_of(sent));
        }
    }
    fuzz::require((closed == 1 && served.expired()) || fuzz::grants_little_window(sent),
                  "a connection ends once its client has closed and nothing it can take is owed to it");
    fuzz::require(closed <= 1, "a connection closes once");
    return 0;
}
