#pragma once

#include "fuzz_check.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovra::fuzz {

// The service end of an in-memory connection whose client the harness plays: a read takes
// what the client has sent, a write completes only as far as the client reads, so that a
// client that does not read holds the service's writes as a full socket would. From the
// operation `failing` on (0 the first read or write), every operation fails.
class ScriptedStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using Handler = std::function<void(boost::system::error_code, std::size_t)>;

    // What the client and the service share.
    struct Wire {
        explicit Wire(executor_type on, std::optional<std::size_t> failing_operation)
            : executor(std::move(on)), failing(failing_operation)
        {
        }

        executor_type executor;
        std::optional<std::size_t> failing;
        std::size_t operations = 0;
        std::string to_service;
        bool client_closed = false;
        std::string received;  // every byte the client has read
        bool service_closed = false;
        boost::asio::mutable_buffer read_space;
        Handler read_done;
        boost::asio::const_buffer write_bytes;
        Handler write_done;
        // Bytes the service read while one of its writes waited for the client.
        std::size_t read_while_writing = 0;
        std::size_t most_read_while_writing = 0;

        void complete(Handler& handler, boost::system::error_code ec, std::size_t size)
        {
            boost::asio::post(executor, [done = std::exchange(handler, {}), ec, size] { done(ec, size); });
        }

        void try_read()
        {
            if (!read_done) {
                return;
            }
            if (!to_service.empty()) {
                const auto size = boost::asio::buffer_copy(read_space, boost::asio::buffer(to_service));
                to_service.erase(0, size);
                if (write_done) {
                    read_while_writing += size;
                    most_read_while_writing = std::max(most_read_while_writing, read_while_writing);
                }
                complete(read_done, {}, size);
            } else if (client_closed) {
                complete(read_done, boost::asio::error::eof, 0);
            }
        }

        void abort_pending()
        {
            if (read_done) {
                complete(read_done, boost::asio::error::operation_aborted, 0);
            }
            if (write_done) {
                complete(write_done, boost::asio::error::operation_aborted, 0);
            }
        }

        // Whether this operation fails; counts it.
        bool fails() { return service_closed || (failing && operations++ >= *failing); }
    };

    explicit ScriptedStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    executor_type get_executor() const { return wire_->executor; }

    template <class Done>
    void async_read_some(boost::asio::mutable_buffer space, Done&& done)
    {
        require(!wire_->read_done, "one read at a time");
        wire_->read_done = std::forward<Done>(done);
        if (wire_->fails()) {
            return wire_->complete(wire_->read_done, boost::asio::error::connection_reset, 0);
        }
        wire_->read_space = space;
        wire_->try_read();
    }

    template <class Done>
    void async_write_some(boost::asio::const_buffer bytes, Done&& done)
    {
        require(!wire_->write_done, "one write at a time");
        wire_->write_done = std::forward<Done>(done);
        if (wire_->fails()) {
            return wire_->complete(wire_->write_done, boost::asio::error::broken_pipe, 0);
        }
        wire_->write_bytes = bytes;
    }

    // A connection writes without waiting only when it is closed to make room, which a lone
    // connection never is.
    void non_blocking(bool, boost::system::error_code&) {}
    std::size_t write_some(boost::asio::const_buffer, boost::system::error_code& ec)
    {
        ec = boost::asio::error::would_block;
        return 0;
    }

    template <class Option>
    void set_option(const Option&, boost::system::error_code&)
    {
    }
    void cancel(boost::system::error_code&) { wire_->abort_pending(); }
    void shutdown(boost::asio::socket_base::shutdown_type, boost::system::error_code&) {}
    void close(boost::system::error_code&)
    {
        wire_->service_closed = true;
        wire_->abort_pending();
    }

private:
    std::shared_ptr<Wire> wire_;
};

// The client's end of the same wire.
class ScriptedClient {
public:
    explicit ScriptedClient(std::shared_ptr<ScriptedStream::Wire> wire) : wire_(std::move(wire)) {}

    void send(std::string_view bytes)
    {
        if (!wire_->service_closed) {
            wire_->to_service += bytes;
            wire_->try_read();
        }
    }

    void close()
    {
        wire_->client_closed = true;
        wire_->try_read();
    }

    // Reads at most `limit` bytes of the service's pending write.
    void read(std::size_t limit)
    {
        auto& wire = *wire_;
        if (!wire.write_done || limit == 0) {
            return;
        }
        const auto size = std::min(limit, wire.write_bytes.size());
        wire.received.append(static_cast<const char*>(wire.write_bytes.data()), size);
        wire.read_while_writing = 0;
        wire.complete(wire.write_done, {}, size);
    }

    bool writing() const { return static_cast<bool>(wire_->write_done); }
    const std::string& received() const { return wire_->received; }
    std::size_t most_read_while_writing() const { return wire_->most_read_while_writing; }

private:
    std::shared_ptr<ScriptedStream::Wire> wire_;
};

}  // namespace tovra::fuzz
