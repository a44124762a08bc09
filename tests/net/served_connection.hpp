#pragma once

// The service's own connection over the fuzz targets' in-memory stream, whose client the
// test plays, as the connection fuzz target does.
#include "http2_test_client.hpp"
#include "scripted_stream.hpp"

#include "service/hub/hub.hpp"
#include "service/net/connection_impl.hpp"
#include "service/net/limits.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace tovra::net {

// One connection, served on a loop the test runs by hand, with a hub of its own whose log
// nothing but the test writes: it begins empty, so a request after 0 waits. Its time is
// support::ScriptedClock's, which stands still unless the test moves it.
class Served {
public:
    explicit Served(std::chrono::milliseconds idle_bound = std::chrono::hours(1))
        : context_{hub_, lists_, never_run_.get_executor(), idle_bound, read_buffer_}
    {
        auto connection =
            std::make_shared<BasicConnection<support::ScriptedStream>>(support::ScriptedStream(wire_), context_);
        served_ = connection;
        connection->start();
        run();
    }

    // The connection holds itself through the handlers it gave the stream: the client ends,
    // and what the connection still waits for fails, until it is gone.
    ~Served()
    {
        client_.close();
        run();
        wire_->abort_pending();
        run();
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    // Runs what is ready, the client reading everything the connection writes; how many
    // handlers ran.
    std::size_t run()
    {
        std::size_t ran = 0;
        for (std::size_t round = 1; round > 0; ran += round) {
            io_.restart();
            round = io_.poll();
            if (client_.writing()) {
                client_.read(std::numeric_limits<std::size_t>::max());
                ++round;
            }
        }
        return ran;
    }

    void send(std::string_view bytes)
    {
        client_.send(bytes);
        run();
    }

    // Sends what the HTTP/2 client has to say and gives it what the connection wrote since it
    // last read, until both are quiet.
    void exchange(Http2TestClient& http2)
    {
        for (;;) {
            const auto sent = http2.take_bytes();
            send(sent);
            const auto received = std::string_view(client_.received()).substr(read_by_http2_);
            read_by_http2_ = client_.received().size();
            http2.receive(received);
            if (sent.empty() && received.empty()) {
                return;
            }
        }
    }

    const std::string& received() const { return client_.received(); }
    void close_client() { client_.close(); }
    void make_room() { lists_.make_room(); }
    bool gone() const { return served_.expired(); }
    std::size_t closed() const { return closed_; }
    // The connection closed with a reset, as by its deadline.
    bool service_reset() const { return client_.service_reset(); }
    hub::Hub& hub() { return hub_; }

private:
    // The lists outlive the loop, whose end destroys a connection still waiting.
    std::size_t closed_ = 0;
    ConnectionLists lists_{[this] { ++closed_; }};
    boost::asio::io_context io_;
    boost::asio::io_context never_run_;
    hub::Hub& hub_ = hub::Hub::create(never_run_.get_executor());
    std::shared_ptr<support::ScriptedStream::Wire> wire_ =
        std::make_shared<support::ScriptedStream::Wire>(io_.get_executor(), std::nullopt);
    support::ScriptedClient client_{wire_};
    char read_buffer_[READ_SIZE] = {};
    ConnectionContext context_;
    std::weak_ptr<void> served_;
    std::size_t read_by_http2_ = 0;
};

}  // namespace tovra::net
