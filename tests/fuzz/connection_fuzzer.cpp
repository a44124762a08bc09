// Whole connections, either protocol: whatever a local client sends, cut into reads at points
// the fuzzer picks, served by the service's own connection over an in-memory stream, all on
// one thread. The fuzzer also picks how much of the service's output the client reads after
// each of its reads (a write completes only as far as the client reads, as on a socket whose
// buffers are full), from which operation on the stream fails, and around which reads the
// connection's thread appends to the hub's log (waking requests that wait for it) or makes
// room at its bound. Requests that may block wait for the client's next bytes before their
// handler runs, so that a client can reset or leave while one is with its handler; requests
// that wait for the log wait for the fuzzer's appends, the client's end or its reset, or
// their closing. A client that follows the log asks after the newest number (NEWEST_MARK).
// Checked: over HTTP/1, while a write waits for the client, the service reads at most one
// read's worth; with no failure and no reset by the service, what the client reads is whole
// answers (HTTP/1) or whole frames (HTTP/2); over HTTP/2, after every step, the service
// states 16 KiB of window for each stream and no window that the client has read is above
// its stated size, and no answer comes on a stream that the client reset before anything
// could answer it; a connection picked to make room closes at once and is gone once nothing
// is left to run; and once the client has closed and read everything and nothing is left to
// run, the connection is gone, long before its deadline: the only connection that may wait
// for more is one whose client has granted too little flow-control window for an answer
// owed to it.
#include "client_script.hpp"
#include "flow_control.hpp"
#include "harness_check.hpp"
#include "http2_answers.hpp"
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

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::fuzz {
namespace {

// What one read of the connection takes at most.
constexpr std::size_t READ_SIZE = 16 * 1024;

const std::string_view PREFACE(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);

// A client that follows the log asks for what comes after the newest number it has seen,
// which grows over the runs of a process: the harness writes the log's newest number over
// each NEWEST_MARK in the client's bytes as they are sent, with leading zeros, as wide as the
// mark, so that every length that counts them (Content-Length, HTTP/2 frames and header
// fields) stays right. As wide as the largest number that a request may name.
constexpr std::string_view NEWEST_MARK = "{newest_log_number}";

// Short: an answer may hold all of the log's 100 entries, and a client's default windows
// take several such answers.
constexpr std::string_view LOG_ENTRY = "fuzz";

// The newest number of the hub's log: that of the last event GET /events lists after 0 (the
// log holds few and short entries, all in one answer), 0 before any.
HARNESS std::uint64_t newest_log_number()
{
    const auto body = hub_without_files().handle_events({}).body;
    constexpr std::string_view SEQ = R"({"seq":)";
    const auto last = body.rfind(SEQ);
    std::uint64_t number = 0;
    if (last != std::string::npos) {
        std::from_chars(body.data() + last + SEQ.size(), body.data() + body.size(), number);
    }
    return number;
}

HARNESS std::string with_newest_number(std::string bytes)
{
    auto at = bytes.find(NEWEST_MARK);
    if (at == std::string::npos) {
        return bytes;
    }
    auto digits = std::to_string(newest_log_number());
    digits.insert(0, NEWEST_MARK.size() - digits.size(), '0');
    for (; at != std::string::npos; at = bytes.find(NEWEST_MARK, at)) {
        bytes.replace(at, NEWEST_MARK.size(), digits);
    }
    return bytes;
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
        support::require(!ec && parser.is_header_done(), "the client reads whole answer headers");
        if (parser.get().result_int() == 100) {
            continue;
        }
        const bool head = answered < heads.size() && heads[answered];
        ++answered;
        const auto length = head ? 0 : parser.content_length().value_or(0);
        support::require(length <= received.size(), "the client reads every answer's whole body");
        received.remove_prefix(length);
    }
}

// One run of the target: a connection, the loops it runs on, and its client.
class ConnectionRun {
public:
    explicit ConnectionRun(const ClientScript& script)
        : wire_(std::make_shared<support::ScriptedStream::Wire>(io_.get_executor(), script.failing_operation)),
          client_(wire_),
          output_read_per_step_(script.output_read_per_step.value_or(std::numeric_limits<std::size_t>::max()))
    {
        start_connection();
        run();
    }

    // The client sends `read`; around it, the harness acts as the fuzzer chose.
    void step(std::string_view read, const HarnessActions& actions)
    {
        send(read);
        if (actions.at_arrival) {
            act(actions);
        }
        // What waited for a handler runs now, after the client's next bytes have arrived.
        slow_work_.restart();
        slow_work_.poll();
        run();
        if (!actions.at_arrival) {
            act(actions);
            run();
        }
        read_output(output_read_per_step_);
        count_frames();
    }

    // The client closes, then reads everything until nothing is left to run: pipelined
    // requests that may block each wait for the one before them, so each round may hand the
    // next one to its handler.
    void finish()
    {
        client_.close();
        for (bool progress = true; progress;) {
            slow_work_.restart();
            progress = slow_work_.poll() > 0;
            progress = run() > 0 || progress;
            progress = read_output(std::numeric_limits<std::size_t>::max()) > 0 || progress;
            count_frames();
        }
    }

    void check(bool failed) const
    {
        const bool http2 = sent_.starts_with(PREFACE);
        if (!http2) {
            support::require(client_.most_read_while_writing() <= READ_SIZE,
                             "over HTTP/1, nothing more is read while an answer waits for the client");
        }
        // A failure, or a reset that makes room, may cut what the client reads anywhere.
        if (!failed && !client_.service_reset()) {
            if (http2) {
                check_whole_frames(client_.received());
            } else {
                check_whole_http1_answers(client_.received(), heads_of(sent_));
            }
        }
        support::require(
            (closed_ == 1 && served_.expired()) ||
                (http2 && starves_an_answer(std::string_view(sent_).substr(PREFACE.size()), client_.received())),
            "a connection ends once its client has closed and nothing it can take is owed to it");
        support::require(closed_ <= 1, "a connection closes once");
    }

private:
    // The connection lives on in its pending operations alone, as the service's do.
    void start_connection()
    {
        // support::ScriptedClock stands still: no deadline comes.
        static char read_buffer[READ_SIZE];
        const net::ConnectionContext context{hub_without_files(), lists_, slow_work_.get_executor(),
                                             std::chrono::hours(1), read_buffer};
        auto connection =
            std::make_shared<net::BasicConnection<support::ScriptedStream>>(support::ScriptedStream(wire_), context);
        served_ = connection;
        connection->start();
    }

    // Each returns how many handlers it ran.
    std::size_t run()
    {
        io_.restart();
        return io_.poll();
    }

    std::size_t read_output(std::size_t limit)
    {
        std::size_t ran = 0;
        while (client_.writing() && limit > 0) {
            const auto before = client_.received().size();
            client_.read(limit);
            limit -= client_.received().size() - before;
            ran += run();
        }
        return ran;
    }

    void send(std::string_view read)
    {
        const auto bytes = with_newest_number(std::string(read));
        const bool settled = client_.service_waits_for_input() && !client_.writing();
        client_.send(bytes);
        sent_ += bytes;
        if (sent_.starts_with(PREFACE)) {
            resets_.client_sends(std::string_view(sent_).substr(resets_counted_), settled);
            resets_counted_ = sent_.size();
        }
    }

    void act(const HarnessActions& actions)
    {
        if (actions.append_log) {
            hub_without_files().append_log(std::string(LOG_ENTRY));
        }
        if (actions.make_room) {
            make_room();
        }
    }

    void make_room()
    {
        if (lists_.make_room() == 0) {
            return;
        }
        support::require(closed_ == 1, "a connection picked to make room closes at once");
        run();
        support::require(served_.expired(), "a connection closed to make room is gone once nothing is left to run");
    }

    // Over HTTP/2, the frames of both sides since the last count.
    void count_frames()
    {
        if (!sent_.starts_with(PREFACE)) {
            return;
        }
        windows_.client_sent(std::string_view(sent_).substr(sent_counted_));
        sent_counted_ = sent_.size();
        const auto fresh = std::string_view(client_.received()).substr(received_counted_);
        windows_.service_sent(fresh);
        resets_.client_reads(fresh);
        received_counted_ = client_.received().size();
    }

    static void check_whole_frames(std::string_view received)
    {
        std::size_t whole = 0;
        for (const auto& frame : frames_of(received)) {
            whole += FRAME_HEADER_SIZE + frame.payload.size();
        }
        support::require(whole == received.size(), "the client reads whole frames");
    }

    // The lists outlive the loops, whose end destroys a connection still waiting.
    std::size_t closed_ = 0;
    net::ConnectionLists lists_{[this] { ++closed_; }};
    boost::asio::io_context io_;
    boost::asio::io_context slow_work_;
    std::shared_ptr<support::ScriptedStream::Wire> wire_;
    support::ScriptedClient client_;
    std::size_t output_read_per_step_;
    std::weak_ptr<void> served_;
    std::string sent_;
    // Over HTTP/2, the windows and the reset streams as the client sees them: what it sent
    // after the preface, what it read of the service's frames.
    WindowLedger windows_;
    ResetStreams resets_;
    std::size_t sent_counted_ = PREFACE.size();
    std::size_t resets_counted_ = PREFACE.size();
    std::size_t received_counted_ = 0;
};

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto script = tovra::fuzz::read_client_script(data, size);
    tovra::fuzz::ConnectionRun run(script);
    for (std::size_t i = 0; i < script.reads.size(); ++i) {
        run.step(script.reads[i], script.actions[i]);
    }
    run.finish();
    run.check(script.failing_operation.has_value());
    return 0;
}
