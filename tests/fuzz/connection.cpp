/*
 * Turns fuzzer input into a scripted client and plays it against a session on one thread. Each
 * scripted read is written only after the event loop has run what was ready, so the session meets
 * the bytes in the script's cuts.
 */
#include "connection.hpp"

#include <boost/asio/buffer.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

namespace tovra::fuzz {
namespace {

constexpr std::size_t MAX_READ = 4096;
constexpr std::uint8_t LAST_FAILING_OPERATION = 32;

}  // namespace

ClientScript read_client_script(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    ClientScript script;
    const auto failure = provider.ConsumeIntegral<std::uint8_t>();
    // A byte of 1 gives operation 0 and 32 gives 31; 0, which an empty input also yields, sets no
    // failure.
    if (failure >= 1 && failure <= LAST_FAILING_OPERATION) {
        script.failing_operation = failure - 1;
    }
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_READ);
        // Takes what is left when fewer bytes remain, so the last read may be short or even empty.
        script.reads.push_back(provider.ConsumeBytesAsString(length));
    }
    return script;
}

std::string serve_connection(const ClientScript& script, const std::function<void(InMemoryStream)>& start_session)
{
    boost::asio::io_context io;
    boost::beast::test::fail_count failures(script.failing_operation.value_or(std::numeric_limits<std::size_t>::max()));
    InMemoryStream service_end(io, failures);
    boost::beast::test::basic_stream<FuzzExecutor> client(io);
    service_end.connect(client);
    start_session(std::move(service_end));
    io.poll();
    for (const auto& read : script.reads) {
        boost::system::error_code ignored;  // the session may have closed its end already
        client.write_some(boost::asio::buffer(read), ignored);
        // A context that ran out of work stays stopped, and poll would run nothing without this.
        io.restart();
        io.poll();
    }
    client.close();
    io.restart();
    // Unlike poll, this blocks until no work is pending, timers included.
    io.run();
    return std::string(client.str());
}

boost::beast::flat_buffer already_received(std::string_view bytes)
{
    boost::beast::flat_buffer buffer;
    // Prepared space becomes readable only once committed.
    buffer.commit(boost::asio::buffer_copy(buffer.prepare(bytes.size()), boost::asio::buffer(bytes)));
    return buffer;
}

}  // namespace tovra::fuzz
