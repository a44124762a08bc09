#pragma once

#include "service/net/codec.hpp"
#include "service/net/codec_output.hpp"
#include "service/net/http2_flow_control.hpp"
#include "service/net/http2_frame_headers.hpp"
#include "service/net/http_date.hpp"
#include "service/net/limits.hpp"
#include "service/net/nghttp2_owners.hpp"

#include <boost/system/result.hpp>

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::net {

// HTTP/2 over cleartext, opened with the prior-knowledge preface: each stream is one
// request, handed out once the client has ended it; answers may come back in any order.
// Stream state is created when a request's headers begin and freed only when nghttp2
// closes the stream, so every step copes with a stream that the client has reset. nghttp2
// keeps no closed stream (see make): the codec itself tells a closed stream from an open one.
class Http2Codec final : public Codec, private BodyWindows::Giver {
public:
    // A codec whose first bytes received are the client's preface; the error that kept
    // nghttp2 from making its session (a want of memory).
    static boost::system::result<std::unique_ptr<Http2Codec>> make(DateClock clock);
    Http2Codec(const Http2Codec&) = delete;
    Http2Codec& operator=(const Http2Codec&) = delete;

    void receive(std::string_view bytes) override;
    void end_of_input() override { input_ended_ = true; }
    std::optional<CodecRequest> next_request() override;
    void answer(std::int32_t id, const hub::ControlResponse& response) override;
    std::string_view output() override;
    void sent(std::size_t size) override { output_.sent(size); }
    void say_goodbye() override;
    CodecState state() const override;
    bool still_wanted(std::int32_t stream_id) const override;
    bool takes_answers() const override { return answers_held_ <= MAX_UNSENT_BYTES; }
    bool ends_waits() const override { return input_ended_ || goaway_received_; }

private:
    struct Stream {
        hub::ControlRequest request;
        bool head = false;
        std::size_t header_bytes = 0;
        // Handed out: an answer is owed until the stream closes.
        bool handed_out = false;
        std::string response_body;
        std::size_t response_sent = 0;
    };

    Http2Codec(DateClock clock, Nghttp2Session session);

    void take(std::string_view bytes);
    bool named_before(const FrameHeader& header);
    bool on_closed_stream(const FrameHeader& header) const;
    void remember_reset(std::int32_t stream_id);
    bool session_over() const;
    bool owes_answers() const;
    Stream* find_stream(std::int32_t stream_id);
    void give_connection(std::size_t size) override;
    void give_stream(std::int32_t stream_id, std::size_t size) override;

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                         std::uint8_t flags, void* user_data);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t length, void* user_data);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user_data);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_invalid_frame_recv(nghttp2_session*, const nghttp2_frame* frame, int error, void* user_data);
    static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source* source, void* user_data);

    DateClock clock_;
    Nghttp2Session session_;
    std::map<std::int32_t, Stream> streams_;
    FrameHeaderReader frame_headers_;
    // The highest stream that a HEADERS frame of the client has named, opened or not.
    std::int32_t highest_named_ = 0;
    // The highest stream the client has opened: every client stream up to it that is not in
    // streams_ is closed.
    std::int32_t highest_opened_ = 0;
    // The streams that the helper reset, the newest last, at most MAX_CONCURRENT_STREAMS of
    // them: frames that the client sent on them before it saw the reset are ignored. Frames on
    // older ones count as on any closed stream.
    std::vector<std::int32_t> reset_;
    BodyWindows body_windows_{*this};
    // Streams that the client has ended, in order, not yet handed out: at most
    // MAX_CONCURRENT_STREAMS. Not a deque, which allocates some 600 bytes even when empty, on
    // every connection.
    std::vector<std::int32_t> ended_;
    std::size_t owed_ = 0;
    // Answer body bytes that nghttp2 has not taken yet: while they are over MAX_UNSENT_BYTES no
    // request is handed out, and the connection answers none that waits for the log (see
    // takes_answers), so that a hundred large answers are never held at once.
    std::size_t answers_held_ = 0;
    bool input_ended_ = false;
    bool goaway_received_ = false;
    CodecOutput output_;
    // A protocol error or an internal failure of nghttp2: nothing more is read or sent.
    bool broken_ = false;
};

}  // namespace tovra::net
