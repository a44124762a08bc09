// The HTTP/2 codec against nghttp2's own client: the frames out decoded as a client decodes
// them, with answers over several DATA frames and small windows, resets both ways, GOAWAY,
// and the header bound at the byte.
#include "http2_test_client.hpp"
#include "moving_clock.hpp"
#include "table_answers.hpp"

#include "service/net/http2_codec.hpp"
#include "service/net/limits.hpp"
#include "service/text/utc_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::net {
namespace {

constexpr auto WHOLE = std::numeric_limits<std::size_t>::max();

struct Connection {
    explicit Connection(std::uint32_t window = NGHTTP2_INITIAL_WINDOW_SIZE, DateClock clock = support::fixed_http_date)
        : codec(Http2Codec::make(clock).value()), client(window)
    {
    }
    std::unique_ptr<Http2Codec> codec;
    support::CodecDriver driver{*codec, table_answer};
    Http2TestClient client;
};

std::map<std::string, std::string> headers_of(unsigned status, std::size_t length)
{
    return {{":status", std::to_string(status)},
            {"content-length", std::to_string(length)},
            {"content-type", "text/plain"},
            {"date", "Thu, 01 Jan 1970 00:00:00 GMT"}};
}

// A frame as a client sends it, whatever the state of its stream.
std::string frame(std::uint8_t type, std::uint8_t flags, std::int32_t stream, std::string_view payload)
{
    std::string frame;
    for (const auto byte : {payload.size() >> 16, payload.size() >> 8, payload.size()}) {
        frame += static_cast<char>(byte & 0xff);
    }
    frame += static_cast<char>(type);
    frame += static_cast<char>(flags);
    for (const auto shift : {24, 16, 8, 0}) {
        frame += static_cast<char>((static_cast<std::uint32_t>(stream) >> shift) & 0xff);
    }
    return frame + std::string(payload);
}

// A DATA frame as a client that ignores flow control would send it.
std::string data_frame(std::int32_t stream, std::string_view payload)
{
    return frame(NGHTTP2_DATA, NGHTTP2_FLAG_NONE, stream, payload);
}

// An HPACK integer whose first byte keeps `prefix` bits for it, after `pattern`.
std::string hpack_integer(std::uint8_t pattern, unsigned prefix, std::size_t value)
{
    const std::size_t most = (1u << prefix) - 1;
    if (value < most) {
        return std::string(1, static_cast<char>(pattern | value));
    }
    std::string bytes(1, static_cast<char>(pattern | most));
    for (value -= most; value >= 128; value /= 128) {
        bytes += static_cast<char>(0x80 | (value % 128));
    }
    return bytes + static_cast<char>(value);
}

// A header block of literal fields that neither side indexes: it leaves every header table as
// it was.
std::string literal_block(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string block;
    for (const auto& [name, value] : fields) {
        block += '\0' + hpack_integer(0, 7, name.size()) + name + hpack_integer(0, 7, value.size()) + value;
    }
    return block;
}

std::string request_block(std::string_view path)
{
    return literal_block(
        {{":method", "GET"}, {":path", std::string(path)}, {":scheme", "http"}, {":authority", "127.0.0.1:47890"}});
}

// A request's HEADERS frame, made by hand for a stream the client's state may hold closed.
std::string headers_frame(std::int32_t stream, std::uint8_t flags = NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS)
{
    return frame(NGHTTP2_HEADERS, flags, stream, request_block("/again"));
}

// What the codec's output says to a client that sends raw frames: each stream's answer body,
// and the error code of a GOAWAY.
struct RawAnswers {
    std::map<std::int32_t, std::string> bodies;
    // The error code of each RST_STREAM.
    std::map<std::int32_t, std::uint32_t> resets;
    std::optional<std::uint32_t> goaway;
};

RawAnswers raw_answers(std::string_view output)
{
    const auto number = [](std::string_view bytes) {
        std::uint32_t value = 0;
        for (const auto byte : bytes) {
            value = value << 8 | static_cast<unsigned char>(byte);
        }
        return value;
    };
    RawAnswers answers;
    constexpr std::size_t HEADER_SIZE = 9;
    while (output.size() >= HEADER_SIZE) {
        const auto length = number(output.substr(0, 3));
        const auto type = static_cast<std::uint8_t>(output[3]);
        const auto stream = static_cast<std::int32_t>(number(output.substr(5, 4)) & 0x7fffffff);
        const auto payload = output.substr(HEADER_SIZE, length);
        if (type == NGHTTP2_DATA) {
            answers.bodies[stream] += payload;
        } else if (type == NGHTTP2_RST_STREAM) {
            answers.resets[stream] = number(payload);
        } else if (type == NGHTTP2_GOAWAY) {
            answers.goaway = number(payload.substr(4, 4));
        }
        output.remove_prefix(std::min(output.size(), HEADER_SIZE + length));
    }
    return answers;
}

TEST(Http2Codec, AnswersEveryStreamWhole)
{
    const auto big = sized_body(100000);
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        unsigned status;
        std::string answer;
        // Whether the answer's length is only announced.
        bool head = false;
    };
    const std::vector<Case> cases{
        {"GET", "/a", "", 200, "GET /a"},
        {"POST", "/p", "{\"x\": 1}", 200, "POST /p {\"x\": 1}"},
        {"HEAD", "/status/405", "", 405, "status 405", true},
        {"HEAD", "/status/200", "", 200, "status 200", true},
        {"GET", "/size/100000", "", 200, big},
    };
    for (const std::uint32_t window : {65535u, 1000u}) {
        for (const auto read : {std::size_t{1}, std::size_t{13}, WHOLE}) {
            SCOPED_TRACE("window " + std::to_string(window) + ", reads of " + std::to_string(read));
            Connection connection(window);
            std::vector<std::int32_t> streams;
            for (const auto& c : cases) {
                streams.push_back(connection.client.request(c.method, c.path, {}, c.body));
            }
            connection.client.exchange(connection.driver, read);
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const auto& c = cases[i];
                const auto& answer = connection.client.answer(streams[i]);
                SCOPED_TRACE(c.method + " " + c.path);
                EXPECT_TRUE(answer.ended);
                EXPECT_EQ(answer.headers, headers_of(c.status, c.answer.size()));
                ASSERT_EQ(answer.body.size(), c.head ? 0 : c.answer.size());
                EXPECT_EQ(answer.body, c.head ? "" : c.answer);
            }
            EXPECT_GT(connection.client.answer(streams.back()).data_frames, 6u) << "16 KiB frames at most";
            EXPECT_FALSE(connection.driver.ended());
        }
    }
}

// The codec announces no header table smaller than the default, and a client that indexes
// the fields of every request into it (evicting older ones as it goes) is answered on a long
// connection.
TEST(Http2Codec, AnswersAClientThatIndexesItsFields)
{
    Connection connection;
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        const auto path = "/indexed/" + std::to_string(i);
        const auto value = std::string(static_cast<std::size_t>(i % 200), 'v') + std::to_string(i);
        const auto stream = connection.client.request("GET", path, {{"user-agent", "indexer/1"}, {"x-request", value}});
        connection.client.exchange(connection.driver);
        ASSERT_EQ(connection.client.answer(stream).body, "GET " + path);
    }
    EXPECT_EQ(connection.client.header_table_granted(), 4096u);
    EXPECT_GT(connection.client.header_table_used(), 0u) << "the client indexed";
    EXPECT_FALSE(connection.driver.ended());
}

// Table size updates at the start of a block, one or two (the smallest size, then the final
// one), are taken up to the default 4,096 bytes, after the client has acknowledged the codec's
// SETTINGS; a size above it, or an update after a field, is a compression error.
TEST(Http2Codec, TakesTableSizeUpdatesUpToTheDefaultTable)
{
    struct Case {
        std::string name;
        std::string block;
        bool answered;
    };
    const auto updates = [](std::initializer_list<std::size_t> sizes) {
        std::string bytes;
        for (const auto size : sizes) {
            bytes += hpack_integer(0x20, 5, size);
        }
        return bytes;
    };
    const std::vector<Case> cases{
        {"one update to 0", updates({0}) + request_block("/a"), true},
        {"one update to 4096", updates({4096}) + request_block("/a"), true},
        {"0, then 4096", updates({0, 4096}) + request_block("/a"), true},
        {"100, then 4096", updates({100, 4096}) + request_block("/a"), true},
        {"one update to 4097", updates({4097}) + request_block("/a"), false},
        {"0, then 4097", updates({0, 4097}) + request_block("/a"), false},
        {"an update after a field", request_block("/a") + updates({0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        connection.driver.send(std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) +
                               frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_NONE, 0, ""));
        ASSERT_FALSE(connection.driver.take_output().empty()) << "the codec's SETTINGS";
        connection.driver.send(frame(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK, 0, "") +
                               frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, 1, c.block));
        const auto answers = raw_answers(connection.driver.take_output());
        if (c.answered) {
            EXPECT_EQ(answers.bodies, (std::map<std::int32_t, std::string>{{1, "GET /a"}}));
            EXPECT_FALSE(answers.goaway.has_value());
        } else {
            EXPECT_TRUE(answers.bodies.empty());
            EXPECT_EQ(answers.goaway, NGHTTP2_COMPRESSION_ERROR);
            EXPECT_TRUE(connection.driver.ended());
        }
    }
}

// The header block's bound counts the decoded names and values, pseudo-headers included.
TEST(Http2Codec, BoundsTheHeaderBlockAtTheByte)
{
    const std::string pseudo =
        std::string(":method") + "GET" + ":path" + "/sized" + ":scheme" + "http" + ":authority" + "127.0.0.1:47890";
    const std::string name = "x-pad";
    for (const auto size : {MAX_HEADER_BYTES, MAX_HEADER_BYTES + 1}) {
        SCOPED_TRACE(size);
        Connection connection;
        const auto sized =
            connection.client.request("GET", "/sized", {{name, std::string(size - pseudo.size() - name.size(), 'p')}});
        const auto after = connection.client.request("GET", "/after");
        connection.client.exchange(connection.driver);
        const auto& answer = connection.client.answer(sized);
        if (size == MAX_HEADER_BYTES) {
            EXPECT_EQ(answer.body, "GET /sized");
        } else {
            EXPECT_TRUE(answer.reset.has_value());
            EXPECT_TRUE(answer.headers.empty());
        }
        EXPECT_EQ(connection.client.answer(after).body, "GET /after") << "the connection goes on";
    }
}

// The connection drops what waits for the stream's answer (a request waiting for the log)
// once the codec no longer wants it.
TEST(Http2Codec, AStreamResetWhileWithItsHandlerGetsNoAnswer)
{
    Connection connection;
    connection.driver.hold_answers();
    const auto reset = connection.client.request("POST", "/stop");
    connection.client.exchange(connection.driver);
    ASSERT_EQ(connection.driver.requests().size(), 1u);
    EXPECT_TRUE(connection.codec->still_wanted(reset));
    connection.client.reset(reset);
    connection.client.exchange(connection.driver);
    EXPECT_FALSE(connection.codec->still_wanted(reset));
    connection.driver.release_answers();
    const auto after = connection.client.request("GET", "/after");
    connection.client.exchange(connection.driver);
    EXPECT_TRUE(connection.client.answer(reset).headers.empty());
    EXPECT_TRUE(connection.client.answer(reset).body.empty());
    EXPECT_EQ(connection.client.answer(after).body, "GET /after");
    EXPECT_FALSE(connection.driver.ended());
}

// The bodies of one connection together are bounded until their streams close, apart from
// the oldest one still arriving: of three large bodies sent side by side, the third waits
// for window until the first two streams' answers have left.
TEST(Http2Codec, BoundsTheBodiesOfAConnectionTogether)
{
    Connection connection;
    connection.driver.hold_answers();
    const std::string body((MAX_CONNECTION_BODY_BYTES * 3) / 4, 'b');
    const std::vector<std::string> targets{"/first", "/second", "/third"};
    std::vector<std::int32_t> streams;
    for (const auto& target : targets) {
        streams.push_back(connection.client.request("POST", target, {}, body));
    }
    connection.client.exchange(connection.driver);
    ASSERT_EQ(connection.driver.requests().size(), 2u);
    EXPECT_EQ(connection.driver.requests()[1].target, "/second");
    connection.driver.release_answers();
    connection.client.exchange(connection.driver);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(connection.client.answer(streams[i]).body, "POST " + targets[i] + " " + body);
    }
}

// Bodies count against the bound only while the connection holds them: after more than the
// bound has passed body by body, a body sent beside one still arriving gets its window.
TEST(Http2Codec, BodiesAnsweredHoldNothingOfTheBound)
{
    Connection connection;
    const std::string large((MAX_CONNECTION_BODY_BYTES * 3) / 4, 'b');
    for (const std::string target : {"/first", "/second"}) {
        const auto stream = connection.client.request("POST", target, {}, large);
        connection.client.exchange(connection.driver);
        EXPECT_EQ(connection.client.answer(stream).body, "POST " + target + " " + large);
    }
    connection.client.begin_request("POST", "/arriving");
    // Over one stream's first window.
    const std::string body(64 * 1024, 'c');
    const auto beside = connection.client.request("POST", "/beside", {}, body);
    connection.client.exchange(connection.driver);
    EXPECT_EQ(connection.client.answer(beside).body, "POST /beside " + body);
}

// The connection's window goes back for every byte received, those of a body refused over
// its bound too: whenever the server gives it back, the client's window is whole again, and a
// request sent after the refused body is answered.
TEST(Http2Codec, GivesBackTheConnectionWindowOfEveryByte)
{
    Connection connection;
    // Frames that the codec reads whole, each on its own: right after a WINDOW_UPDATE, the
    // server holds back nothing of what it has consumed.
    connection.client.limit_data_frames(4096);
    std::size_t updates = 0;
    const auto whole_when_given_back = [&] {
        if (connection.client.connection_window_updates() != updates) {
            updates = connection.client.connection_window_updates();
            ASSERT_EQ(connection.client.connection_window(), NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE)
                << "after WINDOW_UPDATE " << updates;
        }
    };
    const std::string over(MAX_BODY_BYTES + 64 * 1024, 'o');
    const auto refused = connection.client.request("POST", "/over", {}, over);
    connection.client.exchange_frame_by_frame(connection.driver, whole_when_given_back);
    EXPECT_EQ(connection.client.answer(refused).body, "POST /over [" + body_limit_error() + "]");
    const auto before_small = updates;
    const std::string small(48 * 1024, 's');
    const auto after = connection.client.request("POST", "/small", {}, small);
    connection.client.exchange_frame_by_frame(connection.driver, whole_when_given_back);
    EXPECT_EQ(connection.client.answer(after).body, "POST /small " + small);
    EXPECT_GT(updates, before_small) << "the window was given back after the refused body";
}

// Each stream's window is 16 KiB, exactly: past the bound on the bodies held, a stream that
// is not the oldest still arriving sends that much and no more until the bodies held go
// down, and a byte past its window is refused as nghttp2 refuses any flow-control error: that
// stream is reset, the connection goes on.
TEST(Http2Codec, GivesEachStreamExactlyItsWindowPastTheBound)
{
    constexpr std::uint32_t STREAM_WINDOW = 16 * 1024;
    for (const bool overstep : {false, true}) {
        SCOPED_TRACE(overstep ? "a byte past the window" : "within the window");
        Connection connection;
        connection.driver.hold_answers();
        const std::string at_bound(MAX_CONNECTION_BODY_BYTES, 'h');
        const auto held = connection.client.request("POST", "/held", {}, at_bound);
        connection.client.exchange(connection.driver);
        ASSERT_EQ(connection.driver.requests().size(), 1u);
        EXPECT_EQ(connection.client.stream_window_granted(), STREAM_WINDOW);
        connection.client.begin_request("POST", "/arriving");
        const std::string body(3 * STREAM_WINDOW, 'w');
        const std::vector<std::string> targets{"/first", "/second"};
        std::vector<std::int32_t> waiting;
        for (const auto& target : targets) {
            waiting.push_back(connection.client.request("POST", target, {}, body));
        }
        connection.client.exchange(connection.driver);
        for (const auto stream : waiting) {
            EXPECT_EQ(connection.client.body_sent(stream), STREAM_WINDOW);
            EXPECT_EQ(connection.client.stream_window(stream), 0);
        }
        if (overstep) {
            connection.driver.send(data_frame(waiting[0], "x"));
            connection.client.receive(connection.driver.take_output());
            EXPECT_EQ(connection.client.answer(waiting[0]).reset, NGHTTP2_FLOW_CONTROL_ERROR);
            EXPECT_FALSE(connection.driver.ended());
        }
        connection.driver.release_answers();
        connection.client.exchange(connection.driver);
        EXPECT_EQ(connection.client.answer(held).body, "POST /held " + at_bound);
        for (std::size_t i = overstep ? 1 : 0; i < targets.size(); ++i) {
            EXPECT_EQ(connection.client.answer(waiting[i]).body, "POST " + targets[i] + " " + body);
        }
    }
}

// Answers wait in the codec only up to a bound: while a large one is held for a client that
// gives no window, the next requests stay unanswered (and the connection answers none of
// those waiting for the log), then all come once it reads.
TEST(Http2Codec, HoldsNoMoreAnswersThanItsBound)
{
    Connection connection(0);
    EXPECT_TRUE(connection.codec->takes_answers());
    std::vector<std::int32_t> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(connection.client.request("GET", "/size/100000"));
    }
    connection.client.exchange(connection.driver);
    EXPECT_EQ(connection.driver.requests().size(), 1u);
    EXPECT_FALSE(connection.codec->takes_answers());
    connection.client.grant_window(NGHTTP2_INITIAL_WINDOW_SIZE);
    connection.client.exchange(connection.driver);
    EXPECT_TRUE(connection.codec->takes_answers());
    for (const auto stream : streams) {
        EXPECT_EQ(connection.client.answer(stream).body, sized_body(100000));
    }
}

// An answer whose stream the client resets holds nothing of that bound any more, whatever of
// it nghttp2 had taken: after three held answers reset, together over the bound, an answer as
// large as the bound and a ping behind it are both handed out at once, and the ping is
// answered. The client reads nothing meanwhile, so that it gives no window back.
TEST(Http2Codec, AResetStreamsAnswerHoldsNothingOfTheBound)
{
    const auto reset_size = MAX_UNSENT_BYTES / 2;
    for (const std::uint32_t window : {0u, 1000u}) {
        SCOPED_TRACE("window " + std::to_string(window));
        Connection connection(window);
        connection.driver.hold_writes();
        for (std::size_t i = 1; i <= 3; ++i) {
            const auto stream = connection.client.request("GET", "/size/" + std::to_string(reset_size));
            connection.client.exchange(connection.driver);
            ASSERT_EQ(connection.driver.requests().size(), i);
            connection.client.reset(stream);
            connection.client.exchange(connection.driver);
        }
        connection.driver.write_held_output();
        const auto at_bound = connection.client.request("GET", "/size/" + std::to_string(MAX_UNSENT_BYTES));
        const auto ping = connection.client.request("GET", "/ping");
        connection.client.exchange(connection.driver);
        EXPECT_EQ(connection.driver.requests().size(), 5u);
        EXPECT_EQ(connection.client.answer(ping).headers, headers_of(200, std::string("GET /ping").size()));
        connection.client.grant_window(NGHTTP2_INITIAL_WINDOW_SIZE);
        connection.client.exchange(connection.driver);
        EXPECT_EQ(connection.client.answer(ping).body, "GET /ping");
        EXPECT_EQ(connection.client.answer(at_bound).body, sized_body(MAX_UNSENT_BYTES));
    }
}

// A stream the client reset before its request's end owes nothing: the client's half-close
// then ends the connection at once.
TEST(Http2Codec, AStreamResetBeforeItsEndOwesNothing)
{
    Connection connection;
    const auto stream = connection.client.begin_request("POST", "/start");
    connection.client.exchange(connection.driver);
    connection.client.reset(stream);
    connection.client.exchange(connection.driver);
    EXPECT_TRUE(connection.driver.requests().empty());
    connection.driver.end_input();
    EXPECT_TRUE(connection.driver.ended());
}

// Whether the client half-closes or says GOAWAY, what it asked for whole is answered, and
// then the connection ends.
TEST(Http2Codec, AnswersWhatWasAskedBeforeTheClientLeaves)
{
    for (const bool goaway : {false, true}) {
        SCOPED_TRACE(goaway ? "GOAWAY" : "half-close");
        Connection connection;
        connection.driver.hold_answers();
        const auto stream = connection.client.request("GET", "/a");
        if (goaway) {
            connection.client.goaway();
        }
        EXPECT_FALSE(connection.codec->ends_waits());
        connection.client.exchange(connection.driver);
        if (!goaway) {
            connection.driver.end_input();
        }
        EXPECT_TRUE(connection.codec->ends_waits());
        EXPECT_FALSE(connection.driver.ended()) << "an answer is owed";
        connection.driver.release_answers();
        connection.client.exchange(connection.driver);
        EXPECT_EQ(connection.client.answer(stream).body, "GET /a");
        EXPECT_TRUE(connection.client.answer(stream).ended);
        if (goaway) {
            connection.driver.end_input();
        }
        EXPECT_TRUE(connection.driver.ended());
    }
}

// A client that half-closes while its answer is still being written gets it whole: the
// connection ends only once the last byte has left.
TEST(Http2Codec, EndsOnlyOnceTheLastAnswerHasLeft)
{
    Connection connection;
    connection.client.exchange(connection.driver);
    connection.driver.hold_writes();
    const auto stream = connection.client.request("GET", "/size/30000");
    connection.client.exchange(connection.driver);
    connection.driver.end_input();
    EXPECT_FALSE(connection.driver.ended()) << "the answer has not left yet";
    connection.driver.write_held_output();
    connection.client.receive(connection.driver.take_output());
    EXPECT_EQ(connection.client.answer(stream).body, sized_body(30000));
    EXPECT_TRUE(connection.driver.ended());
}

TEST(Http2Codec, HandsOutEveryAuthorityTheRequestNames)
{
    Connection connection;
    connection.client.request("GET", "/a", {{"host", "evil.example:47890"}});
    connection.client.request("GET", "/b", {{"host", "localhost:47890"}}, {}, "");
    connection.client.exchange(connection.driver);
    const auto& requests = connection.driver.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].hosts, (std::vector<std::string>{"127.0.0.1:47890", "evil.example:47890"}));
    EXPECT_EQ(requests[1].hosts, (std::vector<std::string>{"localhost:47890"}));
}

// DATA or HEADERS on a stream that is not open and no higher than the highest one opened is
// on a closed stream: the connection ends with a GOAWAY of STREAM_CLOSED, whether the client
// reset the stream, the stream was answered and closed, or it was never opened below a higher
// one. Frames on a stream that the codec reset are ignored instead: the client may have sent
// them before it saw the reset. Each case both in the read that closes the stream and in a
// later one.
TEST(Http2Codec, AnswersFramesOnClosedStreamsAsTheirStateAsks)
{
    struct Case {
        std::string name;
        // Leaves the stream that the frames go to in its state, or on its way there with what
        // the client has yet to send.
        std::function<std::int32_t(Connection&)> before;
        std::function<std::string(std::int32_t)> frames;
        // The GOAWAY's error code; none when the frames are ignored and the connection goes on.
        std::optional<std::uint32_t> goaway;
    };
    const auto reset_by_client = [](Connection& connection) {
        const auto stream = connection.client.begin_request("POST", "/start");
        connection.client.exchange(connection.driver);
        connection.client.reset(stream);
        return stream;
    };
    const auto answered = [](Connection& connection) {
        const auto stream = connection.client.request("GET", "/a");
        connection.client.exchange(connection.driver);
        EXPECT_TRUE(connection.client.answer(stream).ended);
        return stream;
    };
    const auto with_its_handler = [](Connection& connection) {
        connection.driver.hold_answers();
        const auto stream = connection.client.request("GET", "/a");
        connection.client.exchange(connection.driver);
        return stream;
    };
    // Stream 3, below the stream 5 that the client opens first.
    const auto never_opened = [](Connection& connection) {
        connection.client.skip_to_stream(5);
        connection.client.request("GET", "/a");
        connection.client.exchange(connection.driver);
        return 3;
    };
    const auto header_block_over_the_bound = [](Connection& connection) {
        return connection.client.request("POST", "/big", {{"x-pad", std::string(MAX_HEADER_BYTES, 'p')}}, "body");
    };
    // nghttp2's own reset, with the body still to come: HTTP/2 has no connection-specific
    // fields.
    const auto connection_field = [](Connection& connection) {
        return connection.client.request("POST", "/field", {{"connection", "keep-alive"}}, "body");
    };
    const auto data = [](std::int32_t stream) { return data_frame(stream, "late"); };
    const auto headers = [](std::int32_t stream) { return headers_frame(stream); };
    const auto data_and_trailers = [](std::int32_t stream) {
        return data_frame(stream, "late") + headers_frame(stream);
    };
    const auto headers_then_continuation = [](std::int32_t stream) {
        const auto block = request_block("/again");
        return frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, stream, block.substr(0, 5)) +
               frame(NGHTTP2_CONTINUATION, NGHTTP2_FLAG_END_HEADERS, stream, block.substr(5));
    };
    const auto continuation = [](std::int32_t stream) {
        return frame(NGHTTP2_CONTINUATION, NGHTTP2_FLAG_END_HEADERS, stream, request_block("/again"));
    };
    const std::vector<Case> cases{
        {"DATA after the client's RST_STREAM", reset_by_client, data, NGHTTP2_STREAM_CLOSED},
        {"HEADERS after the client's RST_STREAM", reset_by_client, headers, NGHTTP2_STREAM_CLOSED},
        {"DATA after END_STREAM, the stream answered and closed", answered, data, NGHTTP2_STREAM_CLOSED},
        {"HEADERS on a stream answered and closed", answered, headers, NGHTTP2_STREAM_CLOSED},
        {"HEADERS and CONTINUATION on a closed stream", answered, headers_then_continuation, NGHTTP2_STREAM_CLOSED},
        // A CONTINUATION frame that follows no HEADERS is out of place wherever it is.
        {"CONTINUATION alone on a closed stream", answered, continuation, NGHTTP2_PROTOCOL_ERROR},
        {"DATA after END_STREAM, the request with its handler", with_its_handler, data, NGHTTP2_STREAM_CLOSED},
        {"DATA on a stream below the highest, never opened", never_opened, data, NGHTTP2_STREAM_CLOSED},
        {"HEADERS on a stream below the highest, never opened", never_opened, headers, NGHTTP2_STREAM_CLOSED},
        {"DATA and trailers on a stream reset for its header block", header_block_over_the_bound, data_and_trailers,
         std::nullopt},
        {"DATA and trailers on a stream reset for its fields", connection_field, data_and_trailers, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const bool same_read : {true, false}) {
            SCOPED_TRACE(c.name + (same_read ? ", in the read that closes the stream" : ", in a later read"));
            Connection connection;
            const auto stream = c.before(connection);
            if (!same_read) {
                connection.client.exchange(connection.driver);
            }
            connection.driver.send(connection.client.take_bytes() + c.frames(stream));
            connection.client.receive(connection.driver.take_output());
            EXPECT_EQ(connection.client.goaway_code(), c.goaway);
            if (c.goaway) {
                EXPECT_TRUE(connection.driver.ended());
                continue;
            }
            const auto after = connection.client.request("GET", "/after");
            connection.client.exchange(connection.driver);
            EXPECT_TRUE(connection.client.answer(stream).reset.has_value());
            EXPECT_EQ(connection.client.answer(after).body, "GET /after");
        }
    }
}

// A stream that nghttp2 refuses, past the bound on concurrent streams before the client has
// acknowledged it, is reset: its DATA is ignored, also once a higher stream has opened in the
// same read, before the reset has left.
TEST(Http2Codec, IgnoresFramesOnARefusedStream)
{
    Connection connection;
    std::string bytes = std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) + frame(NGHTTP2_SETTINGS, 0, 0, "");
    const auto refused = static_cast<std::int32_t>(2 * MAX_CONCURRENT_STREAMS + 1);
    for (std::int32_t stream = 1; stream <= refused; stream += 2) {
        bytes += headers_frame(stream, NGHTTP2_FLAG_END_HEADERS);
    }
    const std::string cancel("\x00\x00\x00\x08", 4);
    bytes += frame(NGHTTP2_RST_STREAM, 0, 1, cancel) + headers_frame(refused + 2) + data_frame(refused, "late");
    connection.driver.send(bytes);
    const auto answers = raw_answers(connection.driver.take_output());
    EXPECT_EQ(answers.resets, (std::map<std::int32_t, std::uint32_t>{{refused, NGHTTP2_REFUSED_STREAM}}));
    EXPECT_EQ(answers.bodies, (std::map<std::int32_t, std::string>{{refused + 2, "GET /again"}}));
    EXPECT_FALSE(answers.goaway.has_value());
}

// The codec keeps the streams it reset up to a bound, the newest: frames on a stream reset
// before the last MAX_CONCURRENT_STREAMS resets count as on any closed stream.
TEST(Http2Codec, KeepsTheNewestStreamsItReset)
{
    for (const bool oldest : {true, false}) {
        SCOPED_TRACE(oldest ? "the oldest reset" : "the newest");
        Connection connection;
        std::vector<std::int32_t> streams;
        for (std::size_t i = 0; i <= MAX_CONCURRENT_STREAMS; ++i) {
            streams.push_back(connection.client.request("POST", "/field", {{"connection", "keep-alive"}}, "body"));
        }
        connection.client.exchange(connection.driver);
        ASSERT_TRUE(connection.client.answer(streams.back()).reset.has_value());
        connection.driver.send(data_frame(oldest ? streams.front() : streams.back(), "late"));
        connection.client.receive(connection.driver.take_output());
        EXPECT_EQ(connection.client.goaway_code(), oldest ? std::optional(NGHTTP2_STREAM_CLOSED) : std::nullopt);
    }
}

// A protocol error ends the connection with a GOAWAY, and nothing is owed after it.
TEST(Http2Codec, AProtocolErrorEndsTheConnection)
{
    Connection connection;
    connection.client.request("GET", "/a");
    connection.client.exchange(connection.driver);
    connection.driver.send(std::string("\x00\x00\x04\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 13));
    connection.client.receive(connection.driver.take_output());
    EXPECT_TRUE(connection.client.goaway_received());
    EXPECT_TRUE(connection.driver.ended());
}

// Each answer carries the Date of the clock when it is given: not when its request came, nor
// when the connection began.
TEST(Http2Codec, DatesEachAnswerWhenItIsGiven)
{
    using namespace std::chrono_literals;
    Connection connection(NGHTTP2_INITIAL_WINDOW_SIZE, MovingClock::date);
    for (const auto time : clock_moves()) {
        SCOPED_TRACE(text::http_date(time));
        MovingClock::move_to(time - 2s);
        connection.driver.hold_answers();
        const auto stream = connection.client.request("GET", "/a");
        connection.client.exchange(connection.driver);
        MovingClock::move_to(time);
        connection.driver.release_answers();
        connection.client.exchange(connection.driver);
        const auto& headers = connection.client.answer(stream).headers;
        const auto date = headers.find("date");
        ASSERT_NE(date, headers.end());
        EXPECT_EQ(date->second, text::http_date(time));
    }
}

}  // namespace
}  // namespace tovra::net
