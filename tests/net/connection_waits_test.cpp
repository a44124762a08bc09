// Requests that wait for the log, on the service's own connection over an in-memory stream
// whose client the test plays (as the connection fuzz target does), with nghttp2's own client
// for HTTP/2: what ends a wait, and that a wait ended by its peer or its connection leaves
// nothing registered with the log.
#include "http2_test_client.hpp"
#include "served_connection.hpp"

#include "service/net/limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovra::net {
namespace {

const std::string WAIT = "GET /events?after=0&wait=25 HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";

// The body of the last HTTP/1 answer received, once it is whole.
std::string last_body(const std::string& received)
{
    const auto head_end = received.rfind("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : received.substr(head_end + 4);
}

TEST(ConnectionWaits, AWaitIsAnsweredWithTheNextEntryAndNotBefore)
{
    Served served;
    served.send(WAIT);
    EXPECT_EQ(served.received(), "") << "answered with nothing to tell";
    served.hub().append_log("first");
    served.run();
    EXPECT_TRUE(served.received().starts_with("HTTP/1.1 200 OK\r\n")) << served.received();
    EXPECT_NE(last_body(served.received()).find(R"("seq":1,)"), std::string::npos);
    EXPECT_NE(last_body(served.received()).find(R"("text":"first")"), std::string::npos);
}

TEST(ConnectionWaits, AClientThatEndsItsSideIsAnsweredAtOnceAndLetGo)
{
    Served served;
    served.send(WAIT);
    served.close_client();
    served.run();
    EXPECT_TRUE(served.received().starts_with("HTTP/1.1 200 OK\r\n")) << served.received();
    EXPECT_EQ(last_body(served.received()), "");
    EXPECT_TRUE(served.gone());
}

// The connection holds one read's worth of what an HTTP/1 client pipelines behind a waiting
// request: a client that sends that much is answered at once, so that its next requests, and
// its end behind them, are read.
TEST(ConnectionWaits, AWaitWithAReadsWorthPipelinedBehindItIsAnsweredAtOnce)
{
    const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";
    const auto pings = READ_SIZE / ping.size() + 1;
    std::string pipelined = WAIT;
    for (std::size_t i = 0; i < pings; ++i) {
        pipelined += ping;
    }
    Served served;
    served.send(pipelined);
    served.close_client();
    served.run();
    std::size_t answers = 0;
    for (auto at = served.received().find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = served.received().find("HTTP/1.1 200 OK", at + 1)) {
        ++answers;
    }
    EXPECT_EQ(answers, pings + 1);
    EXPECT_TRUE(served.received().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(served.received().find("Content-Type: application/x-ndjson\r\nContent-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(served.gone());
}

// A wait that its peer or its connection has given up is registered with the log no more: an
// entry then wakes nothing on the connection's loop.
TEST(ConnectionWaits, AWaitGivenUpLeavesNothingForTheLogToWake)
{
    const struct {
        const char* what;
        void (*give_up)(Served&, Http2TestClient&, std::int32_t);
    } cases[] = {
        {"its HTTP/2 stream reset",
         [](Served& served, Http2TestClient& client, std::int32_t stream) {
             client.reset(stream);
             served.exchange(client);
         }},
        {"its connection closed to make room",
         [](Served& served, Http2TestClient&, std::int32_t) { served.make_room(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Served served;
        Http2TestClient client;
        const auto stream = client.request("GET", "/events?after=0&wait=25");
        served.exchange(client);
        ASSERT_TRUE(client.answer(stream).headers.empty()) << "answered with nothing to tell";
        c.give_up(served, client, stream);
        served.run();
        served.hub().append_log("after");
        EXPECT_EQ(served.run(), 0u) << "an entry woke a wait given up";
        EXPECT_TRUE(client.answer(stream).headers.empty());
    }
}

// Waits woken together are answered as the codec takes answers: while one large answer waits
// for window the client does not give, the others wait too, then all come once it reads.
TEST(ConnectionWaits, WokenWaitsAreAnsweredAsTheirAnswersLeave)
{
    Served served;
    Http2TestClient client(0);
    std::vector<std::int32_t> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(client.request("GET", "/events?after=0&wait=25"));
    }
    served.exchange(client);
    served.hub().append_log(std::string(MAX_UNSENT_BYTES, 'x'));
    served.run();
    served.exchange(client);
    const auto answered = std::count_if(streams.begin(), streams.end(),
                                        [&](std::int32_t stream) { return !client.answer(stream).headers.empty(); });
    EXPECT_EQ(answered, 1);
    client.grant_window(NGHTTP2_INITIAL_WINDOW_SIZE);
    served.exchange(client);
    for (const auto stream : streams) {
        EXPECT_TRUE(client.answer(stream).ended) << "stream " << stream;
        EXPECT_NE(client.answer(stream).body.find(R"("seq":1,)"), std::string::npos) << "stream " << stream;
    }
}

}  // namespace
}  // namespace tovra::net
