// The connection's one deadline, on the service's own connection over the in-memory stream,
// whose clock the test moves: what counts as activity, and the silence that ends it.
#include "http2_test_client.hpp"
#include "served_connection.hpp"
#include "scripted_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace tovra::net {
namespace {

using namespace std::chrono_literals;

// Any bound will do: the time is the test's.
constexpr std::chrono::milliseconds BOUND = 3s;

void wait_for(std::chrono::nanoseconds time, Served& served)
{
    support::ScriptedClock::advance(time);
    served.run();
}

// Bytes received count as activity, as bytes sent do: a client that sends its request a byte
// at a time, each a third of the bound after the one before, is answered, whatever the whole
// took; from its answer on the silence is its own, and the bound ends it, not a moment before.
TEST(ConnectionDeadline, ABytePerThirdOfTheBoundKeepsTheConnection)
{
    Http2TestClient http2;
    const auto stream = http2.request("GET", "/ping");
    const struct {
        const char* what;
        std::string request;
        std::function<bool(const std::string& received)> answered;
    } cases[] = {
        {"HTTP/1", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n",
         [](const std::string& received) { return received.starts_with("HTTP/1.1 200 OK\r\n"); }},
        {"HTTP/2", http2.take_bytes(),
         [&](const std::string& received) {
             http2.receive(received);
             return http2.answer(stream).ended && http2.answer(stream).headers.at(":status") == "200";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Served served(BOUND);
        for (std::size_t sent = 0; sent < c.request.size(); ++sent) {
            wait_for(BOUND / 3, served);
            ASSERT_EQ(served.closed(), 0u) << "cut off after " << sent << " bytes of " << c.request.size();
            served.send(c.request.substr(sent, 1));
        }
        EXPECT_TRUE(c.answered(served.received()));
        wait_for(BOUND - 1ns, served);
        EXPECT_EQ(served.closed(), 0u) << "closed before the bound";
        wait_for(1ns, served);
        EXPECT_EQ(served.closed(), 1u) << "silent for the bound, and not closed";
        EXPECT_TRUE(served.service_reset()) << "closed by its deadline without a reset";
    }
}

}  // namespace
}  // namespace tovra::net
