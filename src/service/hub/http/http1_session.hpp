#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include "service/hub/http/session_stream.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace tovra::hub {

// One HTTP/1.0 or HTTP/1.1 connection: requests in turn, each answered by respond_to,
// until the client closes, asks to close, stays silent too long or sends garbage.
// The service serves it over SessionStream (Http1Session); the stream is a parameter so
// that the same session can be driven over an in-memory stream. Its definitions are in
// http1_session_impl.hpp.
template <class ByteStream>
class BasicHttp1Session : public std::enable_shared_from_this<BasicHttp1Session<ByteStream>> {
public:
    // `received` holds bytes already read from the connection.
    BasicHttp1Session(ByteStream stream, boost::beast::flat_buffer received);

    void start();

private:
    void do_read_header();
    void on_read_header(boost::beast::error_code ec);
    void do_send_continue();
    void do_read_body();
    void on_read_body(boost::beast::error_code ec);
    void respond(std::optional<std::string> body_error);
    void respond_to_malformed(boost::beast::error_code ec);
    void do_write();
    void on_write(boost::beast::error_code ec);
    void close();

    ByteStream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    boost::beast::http::response<boost::beast::http::empty_body> continue_;
    boost::beast::http::response<boost::beast::http::string_body> response_;
};

extern template class BasicHttp1Session<SessionStream>;
using Http1Session = BasicHttp1Session<SessionStream>;

}  // namespace tovra::hub
