// The HTTP/1 codec byte for byte: client bytes in, in reads of several sizes, and the exact
// bytes a client receives out, with whether the connection then ends.
#include "codec_driver.hpp"
#include "moving_clock.hpp"
#include "table_answers.hpp"

#include "service/net/http1_codec.hpp"
#include "service/net/limits.hpp"
#include "service/text/utc_time.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tovra::net {
namespace {

// As a read size this is longer than any text sent here, so a step's bytes arrive in one read; as
// a real limit it would mean nothing, and the trace prints it as "any size".
constexpr auto WHOLE = std::numeric_limits<std::size_t>::max();

// One answer as the client reads it; `fields` are the lines between the length and the end
// of the header, each with its CRLF.
std::string answer(std::string_view status_line, std::string_view body, std::string_view fields = "", bool head = false,
                   std::string_view content_type = "text/plain")
{
    std::string out(status_line);
    out += "\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Type: ";
    out += content_type;
    // The length is that of the body even when `head` leaves the body out, so a HEAD answer is
    // expected to state what a GET would have carried.
    out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += fields;
    out += "\r\n";
    if (!head) {
        out += body;
    }
    return out;
}

std::string ok(std::string_view body, std::string_view fields = "") { return answer("HTTP/1.1 200 OK", body, fields); }

std::string get(std::string_view target, std::string_view fields = "")
{
    // The last CRLF is the blank line that ends the header, so `fields` must be empty or end in
    // its own CRLF.
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n" + std::string(fields) + "\r\n";
}

// A request whose request line through the blank line's CRLF is exactly `size` bytes, with
// `fields` (each line with its CRLF) before the padding.
std::string request_of_size(std::size_t size, std::string_view fields = "")
{
    // The padding makes up what the rest leaves: with no `fields` the start is 28 bytes, so a size
    // of 100 gets 68 of padding and 4 for the two closing CRLFs. A `size` below the start plus 4
    // would wrap round to a huge count.
    const std::string start = "GET /sized HTTP/1.1\r\n" + std::string(fields) + "X-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// Frames `body` as chunks of at most 64 KiB, each with its size in hex: "abcde" becomes a chunk of
// size 5 and then the closing 0, and a full chunk has the size 10000.
std::string chunked_post(std::string_view target, std::string_view body)
{
    std::string out = "POST " + std::string(target) + " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t CHUNK = 64 * 1024;
    // Stops at the body's end without an empty chunk, since a chunk of size 0 would end the body
    // early. An empty body gets the closing 0 alone.
    for (std::size_t at = 0; at < body.size(); at += CHUNK) {
        const auto chunk = body.substr(at, CHUNK);
        char size[16];
        // to_chars writes no terminating null, so the string is built from the range up to the
        // pointer it returns.
        out += std::string(size, std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr) + "\r\n";
        out += chunk;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// One exchange on a kept connection: `received` is everything the client gets in this step, so an
// answer that comes a step late or early fails.
struct Step {
    std::string sent;
    std::string received;
    // The client closes its end after sending.
    bool then_end = false;
};

// The steps run in order on one connection, and `ends` is checked after the last of them. The
// whole case is run anew for each size in `reads`.
struct Case {
    std::string name;
    std::vector<Step> steps;
    bool ends;
    // Reads of 1 byte split the input at every place it can be split, between a CR and its LF too;
    // the cases with bodies at or over the bound name larger reads of their own.
    std::vector<std::size_t> reads = {1, 13, WHOLE};
};

std::vector<Case> cases()
{
    // The refused body reaches the answering side as an error, which the table's answer shows in
    // brackets: hence a 200 with this text, and not a status from the codec.
    const std::string body_error = "[" + body_limit_error() + "]";
    const std::string smuggled = get("/stop");
    // One byte over the bound in all, and it opens with a complete request for /stop. A codec that
    // went on parsing inside the refused body would answer that request, and the extra bytes would
    // fail the comparison.
    std::string over_bound = smuggled + std::string(MAX_BODY_BYTES + 1 - smuggled.size(), ' ');
    std::string at_bound(MAX_BODY_BYTES, 'b');
    // Starts at the version, so that it completes a request line such as "HEAD /x ".
    const std::string kept_http10 = "HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    // A request for /never stands behind input that ends the connection: no answer to it is
    // expected, so serving it fails the case. The codec's own refusals, 400 and 431, are told from
    // the table's answers by their charset=utf-8.
    return {
        {"pipelined requests, answered in order", {{get("/a") + get("/b"), ok("GET /a") + ok("GET /b")}}, false},
        {"HEAD answers carry no body, whatever their status",
         {{"HEAD /status/403 HTTP/1.1\r\n\r\nHEAD /status/405 HTTP/1.1\r\n\r\nHEAD /x HTTP/1.1\r\n\r\n" + get("/after"),
           answer("HTTP/1.1 403 Forbidden", "status 403", "", true) +
               answer("HTTP/1.1 405 Method Not Allowed", "status 405", "", true) +
               answer("HTTP/1.1 200 OK", "HEAD /x", "", true) + ok("GET /after")}},
         false},
        {"HTTP/1.0 HEAD answers carry no body either",
         {{"HEAD /status/403 " + kept_http10 + "HEAD /x " + kept_http10 + get("/after"),
           answer("HTTP/1.0 403 Forbidden", "status 403", "Connection: keep-alive\r\n", true) +
               answer("HTTP/1.0 200 OK", "HEAD /x", "Connection: keep-alive\r\n", true) + ok("GET /after")}},
         false},
        {"Expect: 100-continue gets its interim answer before the body",
         {{"POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n",
           "HTTP/1.1 100 Continue\r\n\r\n"},
          {"abcd", ok("POST /p abcd")}},
         false},
        {"every Expect: 100-continue on a kept connection gets its own interim answer",
         {{"POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n"},
          {"ab", ok("POST /p ab")},
          {"POST /q HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n"},
          {"cd", ok("POST /q cd")}},
         false},
        {"HTTP/1.0 closes unless asked to keep the connection",
         {{"GET /a HTTP/1.0\r\n\r\n" + get("/never"), answer("HTTP/1.0 200 OK", "GET /a")}},
         true},
        {"HTTP/1.0 with keep-alive says so while the connection stays",
         {{"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
           answer("HTTP/1.0 200 OK", "GET /a", "Connection: keep-alive\r\n")},
          {"GET /b HTTP/1.0\r\n\r\n", answer("HTTP/1.0 200 OK", "GET /b")}},
         true},
        {"Connection: close is the last request answered",
         {{get("/a", "Connection: close\r\n") + get("/never"), ok("GET /a", "Connection: close\r\n")}},
         true},
        {"chunked body", {{chunked_post("/c", "abcde"), ok("POST /c abcde")}}, false},
        {"malformed request line",
         {{"NOT HTTP AT ALL\r\n\r\n", answer("HTTP/1.1 400 Bad Request", "Malformed HTTP request: bad version",
                                             "Connection: close\r\n", false, "text/plain; charset=utf-8")}},
         true},
        {"header of exactly the bound is served", {{request_of_size(MAX_HEADER_BYTES), ok("GET /sized")}}, false},
        {"header one byte over the bound is refused",
         {{request_of_size(MAX_HEADER_BYTES + 1) + get("/never"),
           answer("HTTP/1.1 431 Request Header Fields Too Large", "Request header fields too large",
                  "Connection: close\r\n", false, "text/plain; charset=utf-8")}},
         true},
        {"body of exactly the bound is read",
         {{chunked_post("/s", at_bound), ok("POST /s " + at_bound)}},
         false,
         {4096, WHOLE}},
        {"body over the bound: its error, then the end, and nothing of it read as a request",
         {{chunked_post("/s", over_bound) + get("/never"), ok("POST /s " + body_error, "Connection: close\r\n")}},
         true,
         {4096, WHOLE}},
        {"declared body over the bound",
         {{"POST /s HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + smuggled,
           ok("POST /s " + body_error, "Connection: close\r\n")}},
         true},
        // The padding line is taken whole or not at all: with these reads the header's end
        // arrives with bytes past the bound behind it.
        {"declared body over the bound, the header near its bound and the body's first bytes in the same read",
         {{request_of_size(MAX_HEADER_BYTES - 24, "Content-Length: 1048577\r\n") + std::string(4000, 'b'),
           ok("GET /sized " + body_error, "Connection: close\r\n")}},
         true,
         {5000}},
        {"an answer of several hundred KiB leaves whole",
         {{get("/size/300000") + get("/b"), ok(sized_body(300000)) + ok("GET /b")}},
         false},
        {"a client that half-closes after its request gets the answer", {{get("/a"), ok("GET /a"), true}}, true},
        {"a client gone half-way through its header gets a 400",
         {{"GET /a HTTP/1.1\r\nHo",
           answer("HTTP/1.1 400 Bad Request", "Malformed HTTP request: partial message", "Connection: close\r\n", false,
                  "text/plain; charset=utf-8"),
           true}},
         true},
        {"a client gone half-way through its body gets nothing",
         {{"POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "", true}},
         true},
    };
}

// Runs each case once per read size and compares the output after every step, so that how the
// bytes were split can make no difference to what the client receives.
TEST(Http1Codec, AnswersByteForByte)
{
    for (const auto& c : cases()) {
        for (const auto read : c.reads) {
            SCOPED_TRACE(c.name + ", reads of " + (read == WHOLE ? "any size" : std::to_string(read)));
            // A new codec for each run, so no parser state or close carries over. Its fixed date
            // is the one that answer() writes into the expected bytes.
            Http1Codec codec(support::fixed_http_date);
            support::CodecDriver driver(codec, table_answer);
            for (const auto& step : c.steps) {
                driver.send(step.sent, read);
                // The end comes before the output is taken, because some output is caused by it:
                // the 400 for a partial header is due once no more bytes can come.
                if (step.then_end) {
                    driver.end_input();
                }
                // Taken after each step, not once at the end, which proves the order: the interim
                // 100 must be out before the body is sent.
                const auto received = driver.take_output();
                // Sizes first: a mismatch of several hundred KiB is no use printed whole.
                ASSERT_EQ(received.size(), step.received.size()) << received.substr(0, 512);
                ASSERT_EQ(received, step.received);
            }
            // Where no end is expected, this shows that the connection is still kept after its
            // last answer.
            EXPECT_EQ(driver.ended(), c.ends);
        }
    }
}

// What the codec says its connection should do after each step. It rests (holds no parser
// or buffer: its state says so only then) between requests alone, once the last answer has
// left and nothing of the next request has come.
TEST(Http1Codec, SaysInItsStateWhenItReadsAnswersRestsOrEnds)
{
    using Act = std::function<void(support::CodecDriver&)>;
    // Captures the bytes by value, since the act runs long after the argument is gone.
    const auto send = [](std::string bytes) -> Act { return [bytes](auto& driver) { driver.send(bytes); }; };
    // Holds back both the answers and the writing of output. Without it a request is answered and
    // written within the send, and the codec is resting again before its state can be looked at.
    const Act hold = [](auto& driver) {
        driver.hold_answers();
        driver.hold_writes();
    };
    // Giving the answer and writing it are separate acts, because the state differs between them:
    // Answering while the output waits, then Resting or Done once it has left.
    const Act answer = [](auto& driver) { driver.release_answers(); };
    const Act write = [](auto& driver) { driver.write_held_output(); };
    const Act end = [](auto& driver) { driver.end_input(); };
    struct StateCase {
        std::string what;
        // Each act is paired with the state expected right after it.
        std::vector<std::pair<Act, CodecState>> steps;
    };
    // In the case of one read's worth, 42 bytes of /b and READ_SIZE - 43 of padding leave
    // READ_SIZE - 1 bytes behind the request for /a, and the codec still reads. One more byte
    // fills the read, and the state turns to Answering although no answer has been given: that
    // state also means that nothing more is read for now.
    const std::vector<StateCase> cases{
        {"a request in two reads, with a handler, answered, its answer written",
         {{send("GET /a HTTP/1.1\r\nHo"), CodecState::Busy},
          {hold, CodecState::Busy},
          {send("st: h\r\n\r\n"), CodecState::Busy},
          {answer, CodecState::Answering},
          {write, CodecState::Resting},
          {send("G"), CodecState::Busy}}},
        {"pipelined requests: resting once the last answer has left",
         {{hold, CodecState::Resting},
          {send(get("/a") + get("/b")), CodecState::Busy},
          {answer, CodecState::Answering},
          {write, CodecState::Resting}}},
        {"a request with a handler reads no more than one read's worth of what follows it",
         {{hold, CodecState::Resting},
          {send(get("/a") + get("/b") + std::string(READ_SIZE - get("/b").size() - 1, 'x')), CodecState::Busy},
          {send("x"), CodecState::Answering}}},
        {"a client that ends while its request is with a handler",
         {{hold, CodecState::Resting},
          {send(get("/a")), CodecState::Busy},
          {end, CodecState::Answering},
          {answer, CodecState::Answering},
          {write, CodecState::Done}}},
        {"a request that closes the connection",
         {{hold, CodecState::Resting},
          {send(get("/a", "Connection: close\r\n")), CodecState::Busy},
          {answer, CodecState::Answering},
          {write, CodecState::Done}}},
        {"a client that ends between requests", {{send(get("/a")), CodecState::Resting}, {end, CodecState::Done}}},
        {"a client that ends half-way through its headers is refused",
         {{hold, CodecState::Resting},
          {send("GET /a HTTP/1.1\r\n"), CodecState::Busy},
          {end, CodecState::Answering},
          {write, CodecState::Done}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Http1Codec codec(support::fixed_http_date);
        support::CodecDriver driver(codec, table_answer);
        // A codec that has seen no bytes is already resting.
        EXPECT_EQ(codec.state(), CodecState::Resting);
        for (std::size_t step = 0; step < c.steps.size(); ++step) {
            c.steps[step].first(driver);
            EXPECT_EQ(codec.state(), c.steps[step].second) << "after step " << step;
        }
    }
}

// Each answer carries the Date of the clock when it is given: not when its request came, nor
// when the connection began. A refusal too.
TEST(Http1Codec, DatesEachAnswerWhenItIsGiven)
{
    using namespace std::chrono_literals;
    // Gives the value of the first Date field, as a string of its own because the output passed in
    // may be a temporary. The CRLF in the pattern ties the match to the start of a line, and a
    // missing field gives "(none)", which equals no date.
    const auto date_of = [](std::string_view answer) {
        const std::string_view field = "\r\nDate: ";
        const auto at = answer.find(field);
        if (at == std::string_view::npos) {
            return std::string("(none)");
        }
        const auto from = at + field.size();
        return std::string(answer.substr(from, answer.find("\r\n", from) - from));
    };
    // One codec serves every round, so a date kept from an earlier answer would show. The clock is
    // shared and is moved under the codec while it lives.
    Http1Codec codec(MovingClock::date);
    support::CodecDriver driver(codec, table_answer);
    for (const auto time : clock_moves()) {
        SCOPED_TRACE(text::http_date(time));
        // The request comes two seconds before its answer. HTTP dates count whole seconds, so the
        // two times cannot give the same text.
        MovingClock::move_to(time - 2s);
        // Held anew in each round and before the send, or the request would be answered at the
        // earlier time.
        driver.hold_answers();
        driver.send(get("/a"));
        MovingClock::move_to(time);
        driver.release_answers();
        EXPECT_EQ(date_of(driver.take_output()), text::http_date(time));
    }
    // Later than the last answer, so that its date cannot pass for the refusal's.
    const auto refused = clock_moves().back() + 5s;
    MovingClock::move_to(refused);
    // The codec refuses this by itself, with no answer to release. It must come last, as a refusal
    // ends the connection.
    driver.send("NOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(date_of(driver.take_output()), text::http_date(refused));
}

}  // namespace
}  // namespace tovra::net
