#pragma once

#include "service/hub/http/control_request.hpp"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include "service/hub/http/session_stream.hpp"


#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tovra::hub {

// One HTTP/2 connection opened with the prior-knowledge preface. Each stream is one
// request. Requests that may block run on `slow_work`, concurrently, so a slow start on one
// stream does not hold up a ping on another; the others are answered at once.
// The service serves it over SessionSocket with the slow work's pool (Http2Session); both
// are parameters so that the same session can be driven over an in-memory stream on one
// thread. Its definitions are in http2_session_impl.hpp.
template <class ByteStream, class SlowExecutor>
class BasicHttp2Session : public std::enable_shared_from_this<BasicHttp2Session<ByteStream, SlowExecutor>> {
public:
    // `received` holds bytes already read from the connection (the preface at least).
    BasicHttp2Session(ByteStream stream, boost::beast::flat_buffer received, SlowExecutor slow_work);

    void start();

private:
    struct Stream {
        ControlRequest request;
        bool head = false;
        std::size_t header_bytes = 0;
        std::string response_body;
        std::size_t response_sent = 0;
    };

    struct SessionDeleter {
        void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
    };

    void feed(const std::uint8_t* data, std::size_t size);
    void do_read();
    void on_read(boost::beast::error_code ec, std::size_t size);
    void do_write();
    void on_write(boost::beast::error_code ec);
    void dispatch(std::int32_t stream_id);
    void submit_response(std::int32_t stream_id, const ControlResponse& answer);
    void watch_idleness();
    void close();

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t flags, void* user_data);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t length, void* user_data);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data);
    static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void* user_data);

    Stream* find_stream(std::int32_t stream_id);

    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    typename ByteStream::executor_type>;

    ByteStream stream_;
    // The connection's only deadline: it runs while no stream awaits its answer or while
    // a write is under way, and closes the connection when it expires.
    Timer idle_timer_;
    boost::beast::flat_buffer received_;
    SlowExecutor slow_work_;
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
    std::map<std::int32_t, Stream> streams_;
    std::array<std::uint8_t, 16 * 1024> read_buffer_{};
    std::string write_buffer_;
    bool writing_ = false;
    bool closed_ = false;
};

extern template class BasicHttp2Session<SessionSocket, SlowWorkExecutor>;
using Http2Session = BasicHttp2Session<SessionSocket, SlowWorkExecutor>;

}  // namespace tovra::hub
