// Whole connections, either protocol: whatever a local client sends, cut into reads at points
// the fuzzer picks, with every operation of the stream failing from one the fuzzer picks,
// served by the service's own connection over an in-memory stream, all on one thread. Once
// the client has closed its end and nothing is left to run, the connection must be gone,
// long before its deadline: the only connection that may wait for more is one whose client
// has granted too little flow-control window for an answer owed to it.
#include "client_script.hpp"
#include "fuzz_check.hpp"
#include "http2_frames.hpp"
#include "hub_without_files.hpp"

#include "service/net/connection_impl.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <nghttp2/nghttp2.h>

#include <limits>
#include <memory>
#include <string_view>

namespace tovra::fuzz {
namespace {

// The service end of an in-memory connection, with the calls the connection makes on a TCP
// socket beyond reading and writing.
class InMemoryStream : public boost::beast::test::basic_stream<boost::asio::any_io_executor> {
public:
    using basic_stream::basic_stream;

    template <class Option>
    void set_option(const Option&, boost::system::error_code&)
    {
    }
    void cancel(boost::system::error_code&) {}
    void shutdown(boost::asio::socket_base::shutdown_type, boost::system::error_code&) {}
    void close(boost::system::error_code&) { basic_stream::close(); }
};

// More than any answer of the API to a request of this target, headers aside.
constexpr std::uint32_t ENOUGH_WINDOW = 256;

// Whether an HTTP/2 client's bytes hold a setting that shrinks the server's stream windows
// below an answer's size.
HARNESS bool grants_little_window(std::string_view sent)
{
    const std::string_view preface(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN);
    if (!sent.starts_with(preface)) {
        return false;
    }
    const auto byte = [](std::string_view bytes, std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    for (const auto& frame : frames_of(sent.substr(preface.size()))) {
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

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    const auto script = fuzz::read_client_script(data, size);
    // The registry outlives the loop, whose end destroys a connection still waiting.
    net::ConnectionRegistry registry;
    boost::asio::io_context io;
    boost::beast::test::fail_count failures(script.failing_operation.value_or(std::numeric_limits<std::size_t>::max()));
    fuzz::InMemoryStream service_end(io, failures);
    boost::beast::test::basic_stream<boost::asio::any_io_executor> client(io);
    service_end.connect(client);
    // Requests that may block run on the loop itself here; the deadline is far beyond the run.
    const net::ConnectionContext context{fuzz::hub_without_files(), registry, io.get_executor(), std::chrono::hours(1)};
    std::make_shared<net::BasicConnection<fuzz::InMemoryStream>>(std::move(service_end), context)->start();
    io.poll();
    std::string sent;
    for (const auto& read : script.reads) {
        boost::system::error_code ignored;  // the connection may have closed its end already
        client.write_some(boost::asio::buffer(read), ignored);
        sent += read;
        io.restart();
        io.poll();
    }
    client.close();
    io.restart();
    io.poll();
    fuzz::require(registry.size() == 0 || fuzz::grants_little_window(sent),
                  "a connection ends once its client has closed and nothing it can take is owed to it");
    return 0;
}
