#pragma once

#include "service/hub/http/control_request.hpp"
#include "service/hub/http/session_stream.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovra::hub {

// One HTTP/1.0 or HTTP/1.1 connection: requests in turn, each answered by respond_to,
// until the client closes, asks to close, stays silent too long or sends garbage.
// Every request already received is answered before the next read, and the answers go out
// together in one write, so that pipelined requests cost one write between them. Requests
// that may block run on `slow_work`, and the connection's thread goes on serving others.
// The service serves it over SessionSocket (Http1Session); the stream and the slow work's
// executor are parameters so that the same session can be driven over an in-memory stream
// on one thread. Its definitions are in http1_session_impl.hpp.
template <class ByteStream, class SlowExecutor>
class BasicHttp1Session : public std::enable_shared_from_this<BasicHttp1Session<ByteStream, SlowExecutor>> {
public:
    // `received` holds bytes already read from the connection.
    BasicHttp1Session(ByteStream stream, boost::beast::flat_buffer received, SlowExecutor slow_work);

    void start();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void watch_deadline();
    void on_deadline();
    void serve_received();
    bool serve_one();
    void respond(std::optional<std::string> body_error);
    void respond_slowly(ControlRequest request, unsigned version, bool head, bool keep_alive);
    void append_response(const ControlResponse& answer, unsigned version, bool head, bool keep_alive);
    void respond_to_malformed(boost::beast::error_code ec);
    void do_read();
    void on_read(boost::beast::error_code ec, std::size_t size);
    void do_write();
    void on_write(boost::beast::error_code ec);
    void close();

    ByteStream stream_;
    // The connection's only timer: it fires at most every IDLE_TIMEOUT and closes the
    // connection when nothing was read or written for that long while the client had the
    // turn, or while an answer waited to be written.
    boost::asio::steady_timer deadline_;
    std::chrono::steady_clock::time_point last_progress_;
    boost::beast::flat_buffer buffer_;
    SlowExecutor slow_work_;
    std::optional<Parser> parser_;
    bool continue_sent_ = false;
    // Answers waiting to be written, in the order of their requests, and those being written.
    std::string pending_output_;
    std::string output_in_flight_;
    bool close_after_output_ = false;
    bool answering_slowly_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

extern template class BasicHttp1Session<SessionSocket, SlowWorkExecutor>;
using Http1Session = BasicHttp1Session<SessionSocket, SlowWorkExecutor>;

}  // namespace tovra::hub
