#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::fuzz {

using FuzzExecutor = boost::asio::any_io_executor;

// The service end of an in-memory connection, with the few calls the sessions make on a
// TCP socket beyond reading and writing. A connection ends when the fuzzed client has sent
// everything and closed its end, long before a session's deadline.
class InMemoryStream : public boost::beast::test::basic_stream<FuzzExecutor> {
public:
    using basic_stream::basic_stream;

    // The sessions shut the socket down before closing it; closing is all this stream needs.
    void shutdown(boost::asio::socket_base::shutdown_type, boost::system::error_code&) {}
    void close(boost::system::error_code&) { basic_stream::close(); }
};

// What a client does on one connection, as the fuzzer chose it: the bytes it sends, cut into
// the reads that the service sees, and the operation of the service's stream (0 the first
// read or write) from which on every operation fails, if any.
struct ClientScript {
    std::vector<std::string> reads;
    std::optional<std::size_t> failing_operation;
};

// The last byte picks the failing operation (1 to 32 fail from that operation on, any other
// value never). Before it, from the back, each read's length in two bytes (1 to 4096), and
// the read takes that many bytes from the front.
ClientScript read_client_script(const std::uint8_t* data, std::size_t size);

// Serves the script's connection with the session that `start_session` makes from the
// service end of the stream: sends each read and lets the session work on it until it waits
// for more, then closes the client's end and runs until the session has ended. Returns all
// the session wrote.
std::string serve_connection(const ClientScript& script, const std::function<void(InMemoryStream)>& start_session);

// A buffer that holds `bytes`, as bytes already read from the connection are handed over.
boost::beast::flat_buffer already_received(std::string_view bytes);

}  // namespace tovra::fuzz
