#pragma once

#include "harness_check.hpp"
#include "scripted_timer.hpp"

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
#include <type_traits>

namespace tovra::support {

// The service end of an in-memory connection whose client the harness plays: a wait for
// input completes once the client has sent something or closed, a read takes what it has
// sent, a write completes only as far as the client reads, so that a client that does not
// read holds the service's writes as a full socket would. From the operation `failing` on
// (0 the first wait or write), every operation fails. A connection over it keeps the time of
// ScriptedClock, which only the harness moves.
class ScriptedStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using timer_type = ScriptedTimer;
    using Handler = std::function<void(boost::system::error_code, std::size_t)>;
    using WaitHandler = std::function<void(boost::system::error_code)>;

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
        // The service closed with a reset (a zero linger): what the client had not read is lost.
        bool service_reset = false;
        WaitHandler readable;
        boost::asio::const_buffer write_bytes;
        Handler write_done;
        // Bytes the service read while one of its writes waited for the client.
        std::size_t read_while_writing = 0;
        std::size_t most_read_while_writing = 0;

        void complete(Handler& handler, boost::system::error_code ec, std::size_t size)
        {
            boost::asio::post(executor, [done = std::exchange(handler, {}), ec, size] { done(ec, size); });
        }

        void complete(WaitHandler& handler, boost::system::error_code ec)
        {
            boost::asio::post(executor, [done = std::exchange(handler, {}), ec] { done(ec); });
        }

        void wake_reader()
        {
            if (readable && (!to_service.empty() || client_closed)) {
                complete(readable, {});
            }
        }

        void abort_pending()
        {
            if (readable) {
                complete(readable, boost::asio::error::operation_aborted);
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
    void async_wait(boost::asio::socket_base::wait_type, Done&& done)
    {
        require(!wire_->readable, "one wait at a time");
        wire_->readable = std::forward<Done>(done);
        if (wire_->fails()) {
            return wire_->complete(wire_->readable, boost::asio::error::connection_reset);
        }
        wire_->wake_reader();
    }

    std::size_t read_some(boost::asio::mutable_buffer space, boost::system::error_code& ec)
    {
        auto& wire = *wire_;
        ec = {};
        if (wire.to_service.empty()) {
            ec = wire.client_closed ? boost::system::error_code(boost::asio::error::eof)
                                    : boost::system::error_code(boost::asio::error::would_block);
            return 0;
        }
        const auto size = boost::asio::buffer_copy(space, boost::asio::buffer(wire.to_service));
        wire.to_service.erase(0, size);
        if (wire.write_done) {
            wire.read_while_writing += size;
            wire.most_read_while_writing = std::max(wire.most_read_while_writing, wire.read_while_writing);
        }
        return size;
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

    // Reads never wait here. A connection writes without waiting only when it is closed to
    // make room while reusable, with nothing else unsent: the socket's empty buffer takes it
    // all, and the client reads it before it sees the end.
    void non_blocking(bool, boost::system::error_code&) {}
    std::size_t write_some(boost::asio::const_buffer bytes, boost::system::error_code& ec)
    {
        require(!wire_->write_done, "a connection writes without waiting only with no write under way");
        if (wire_->fails()) {
            ec = boost::asio::error::broken_pipe;
            return 0;
        }
        ec = {};
        wire_->received.append(static_cast<const char*>(bytes.data()), bytes.size());
        return bytes.size();
    }

    template <class Option>
    void set_option(const Option& option, boost::system::error_code&)
    {
        if constexpr (std::is_same_v<Option, boost::asio::socket_base::linger>) {
            wire_->service_reset = option.enabled() && option.timeout() == 0;
        }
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
            wire_->wake_reader();
        }
    }

    void close()
    {
        wire_->client_closed = true;
        wire_->wake_reader();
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
    // The service has taken every byte sent and waits for more.
    bool service_waits_for_input() const { return wire_->readable && wire_->to_service.empty(); }
    bool service_reset() const { return wire_->service_reset; }
    const std::string& received() const { return wire_->received; }
    std::size_t most_read_while_writing() const { return wire_->most_read_while_writing; }

private:
    std::shared_ptr<ScriptedStream::Wire> wire_;
};

}  // namespace tovra::support
