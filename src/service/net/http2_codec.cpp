#include "service/net/http2_codec.hpp"

#include "service/net/http_date.hpp"
#include "service/net/limits.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::net {
namespace {

// The flow-control window of each stream's request body: what a stream may send beyond the
// bound on a connection's bodies (see BodyWindows).
constexpr std::uint32_t STREAM_WINDOW = 16 * 1024;

std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// nghttp2's struct wants pointers to non-const but does not write through them. Without its
// NO_COPY flags it copies name and value when the response is submitted, so the views need to last
// only until then.
nghttp2_nv header(std::string_view name, std::string_view value)
{
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// nghttp2 fails to make a session, and to queue its first SETTINGS, only for want of memory.
boost::system::result<std::unique_ptr<Http2Codec>> Http2Codec::make(DateClock clock)
{
    const auto no_memory = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    Nghttp2Callbacks callbacks;
    Nghttp2Option option;
    if (nghttp2_session_callbacks_new(callbacks.put()) != 0 || nghttp2_option_new(option.put()) != 0) {
        return no_memory;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), on_frame_send);
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks.get(), on_invalid_frame_recv);
    // What a connection keeps between requests stays small: no closed stream is kept (for
    // priorities, and to tell a closed stream from an idle one, which on_closed_stream does
    // without them), and the answers' encoder keeps no header table (their fields are few).
    // The decoder keeps the default 4,096 bytes: a smaller table is not widely interoperable,
    // and clients that go on indexing into the default one after they acknowledged less exist.
    nghttp2_option_set_no_closed_streams(option.get(), 1);
    // Window goes back as BodyWindows says, not as DATA arrives.
    nghttp2_option_set_no_auto_window_update(option.get(), 1);
    nghttp2_option_set_max_deflate_dynamic_table_size(option.get(), 0);
    Nghttp2Session session;
    if (nghttp2_session_server_new2(session.put(), callbacks.get(), nullptr, option.get()) != 0) {
        return no_memory;
    }
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, STREAM_WINDOW}};
    if (nghttp2_submit_settings(session.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
        return no_memory;
    }
    return std::unique_ptr<Http2Codec>(new Http2Codec(clock, std::move(session)));
}

// The callbacks find the codec through the session's user data.
Http2Codec::Http2Codec(DateClock clock, Nghttp2Session session) : clock_(clock), session_(std::move(session))
{
    // A raw pointer to this object: the codec must stay at one address while the session is in
    // use, or the callbacks would work on a stale one.
    nghttp2_session_set_user_data(session_.get(), this);
}

// nghttp2 acts on a frame once its header is whole: a DATA or HEADERS frame on a stream that
// may be closed is judged when nghttp2 has taken every frame before it and all but the last
// byte of its header. Other frames go to nghttp2 in one piece with those around them: a
// session that has seen the client's GOAWAY with no stream open takes nothing of a later
// piece. For a stream judged closed nghttp2 sends a GOAWAY of STREAM_CLOSED, ignores every
// byte after it, and ends once it is sent.
void Http2Codec::receive(std::string_view bytes)
{
    auto unread = bytes;
    const char* untaken = bytes.data();
    while (!broken_ && !unread.empty()) {
        const auto header = frame_headers_.read(unread);
        if (header && named_before(*header)) {
            const char* last_byte = unread.data() - 1;
            take({untaken, static_cast<std::size_t>(last_byte - untaken)});
            untaken = last_byte;
            if (on_closed_stream(*header) &&
                nghttp2_session_terminate_session(session_.get(), NGHTTP2_STREAM_CLOSED) != 0) {
                broken_ = true;
            }
        }
    }
    take({untaken, static_cast<std::size_t>(bytes.data() + bytes.size() - untaken)});
}

void Http2Codec::take(std::string_view bytes)
{
    const auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!broken_ && nghttp2_session_mem_recv(session_.get(), data, bytes.size()) < 0) {
        broken_ = true;
    }
}

// A client stream at or below the highest one opened that is not open now is closed: opening
// a stream closes the idle ones below it. DATA or HEADERS there is a connection error, unless
// the helper reset the stream (nghttp2 then ignores the frame, which the client may have sent
// before it saw the reset). A CONTINUATION frame follows the HEADERS of its stream, judged
// already. HEADERS on a stream below the highest one is answered so too, with STREAM_CLOSED
// rather than the PROTOCOL_ERROR of a new stream out of order: which lower streams the client
// opened is not kept, and either way the connection ends. Streams above the highest one
// opened are nghttp2's to judge: idle, refused, or ignored after a GOAWAY.
bool Http2Codec::on_closed_stream(const FrameHeader& header) const
{
    const auto id = header.stream_id;
    return id <= highest_opened_ && !streams_.contains(id) &&
           std::find(reset_.begin(), reset_.end(), id) == reset_.end();
}

// Whether a client's DATA or HEADERS frame is on a stream that its HEADERS frames have named
// before, which may be closed (any other opens a stream, or is nghttp2's to judge); notes the
// stream that a HEADERS frame names.
bool Http2Codec::named_before(const FrameHeader& header)
{
    const bool request_part = header.type == NGHTTP2_DATA || header.type == NGHTTP2_HEADERS;
    if (!request_part || header.stream_id % 2 == 0) {
        return false;
    }
    const bool named = header.stream_id <= highest_named_;
    if (header.type == NGHTTP2_HEADERS) {
        highest_named_ = std::max(highest_named_, header.stream_id);
    }
    return named;
}

void Http2Codec::remember_reset(std::int32_t stream_id)
{
    if (std::find(reset_.begin(), reset_.end(), stream_id) != reset_.end()) {
        return;
    }
    if (reset_.size() == MAX_CONCURRENT_STREAMS) {
        reset_.erase(reset_.begin());
    }
    reset_.push_back(stream_id);
}

// Requests go out in the order in which they became whole, not by stream id: if stream 3 ends
// before stream 1, it is handed out first. While takes_answers() says no, they wait in ended_.
std::optional<CodecRequest> Http2Codec::next_request()
{
    while (!broken_ && !ended_.empty() && takes_answers()) {
        const auto stream_id = ended_.front();
        ended_.erase(ended_.begin());
        // on_stream_close leaves the id in ended_, so a stream reset while it waited is found
        // missing here and passed over.
        if (auto* stream = find_stream(stream_id)) {
            stream->handed_out = true;
            // Counted until the stream closes, not until answer is called: a response whose frames
            // have yet to be drawn is still owed.
            ++owed_;
            return CodecRequest{stream_id, std::move(stream->request)};
        }
    }
    return std::nullopt;
}

void Http2Codec::answer(std::int32_t stream_id, const hub::ControlResponse& response)
{
    auto* stream = find_stream(stream_id);
    if (broken_ || !stream) {
        return;  // the client reset the stream meanwhile
    }
    const auto status = std::to_string(response.status);
    const auto length = std::to_string(response.body.size());
    const auto date = clock_();
    // ":status" stays first, since HTTP/2 requires pseudo-header fields ahead of the others. The
    // length is that of the whole body, even for HEAD, where the body is left out.
    std::vector<nghttp2_nv> headers{header(":status", status), header("date", date), header("content-length", length)};
    if (!response.content_type.empty()) {
        headers.push_back(header("content-type", response.content_type));
    }
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    // Without a provider nghttp2 ends the stream with the HEADERS frame, so read_body is not
    // called for an empty body. Otherwise the stream keeps its own copy, because the body is read
    // only when output() draws the DATA frames.
    const bool with_body = !stream->head && !response.body.empty();
    stream->response_body = with_body ? response.body : std::string();
    answers_held_ += stream->response_body.size();
    if (nghttp2_submit_response(session_.get(), stream_id, headers.data(), headers.size(),
                                with_body ? &provider : nullptr) != 0) {
        // The client gets a reset instead of waiting for an answer that will not come; when the
        // stream then closes, on_stream_close settles owed_ and answers_held_.
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    }
}

// Takes from nghttp2 every frame it has ready, behind what is being written.
std::string_view Http2Codec::output()
{
    while (!broken_) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session_.get(), &data);
        if (size < 0) {
            broken_ = true;
        } else if (size == 0) {
            break;
        } else {
            // Copied at once: nghttp2 keeps the bytes behind `data` valid only until the next call
            // of nghttp2_session_mem_send.
            output_.made().append(as_text(data, static_cast<std::size_t>(size)));
        }
    }
    return output_.next();
}

// Only queues the GOAWAY. It names the last stream taken up, so the client knows that later ones
// were not processed and can be sent again elsewhere; the streams up to it go on to their answers.
void Http2Codec::say_goodbye()
{
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_.get()),
                          NGHTTP2_NO_ERROR, nullptr, 0);
}

// nghttp2 neither reads nor writes once it has sent a GOAWAY for a connection error, or once
// both sides have sent GOAWAY and no stream is left: nothing more can be said on the
// connection, and streams it left open are owed nothing.
bool Http2Codec::session_over() const
{
    return broken_ || (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get()));
}

// Requests handed out count through owed_, whole ones still waiting through ended_. One still
// arriving does not count: if the input ends, it can never become whole.
bool Http2Codec::owes_answers() const { return !session_over() && (owed_ > 0 || !ended_.empty()); }

CodecState Http2Codec::state() const
{
    const auto unsent = output_.unsent();
    if (input_ended_ || session_over()) {
        return owes_answers() || unsent > 0 ? CodecState::Answering : CodecState::Done;
    }
    if (unsent > MAX_UNSENT_BYTES) {
        return CodecState::Flushing;
    }
    // output_ knows only the frames already drawn, so the session is asked too: a new connection
    // is Busy until its SETTINGS have been drawn and sent, though it has no stream.
    const bool quiet = streams_.empty() && ended_.empty() && unsent == 0;
    return quiet && !nghttp2_session_want_write(session_.get()) ? CodecState::Resting : CodecState::Busy;
}

// A stream that the client has reset is closed, and its state gone.
bool Http2Codec::still_wanted(std::int32_t stream_id) const { return !session_over() && streams_.contains(stream_id); }

Http2Codec::Stream* Http2Codec::find_stream(std::int32_t stream_id)
{
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : &found->second;
}

int Http2Codec::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
{
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        auto* codec = static_cast<Http2Codec*>(user_data);
        codec->streams_.try_emplace(frame->hd.stream_id);
        codec->body_windows_.opened(frame->hd.stream_id);
        codec->highest_opened_ = frame->hd.stream_id;
    }
    return 0;
}

int Http2Codec::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_data,
                          std::size_t name_length, const std::uint8_t* value_data, std::size_t value_length,
                          std::uint8_t, void* user_data)
{
    auto* stream = static_cast<Http2Codec*>(user_data)->find_stream(frame->hd.stream_id);
    if (!stream) {
        return 0;
    }
    // The bound is on the whole header block, as HTTP/1's is on the whole header.
    stream->header_bytes += name_length + value_length;
    // Tested before the value is copied, so a field that crosses the bound is not stored. Names
    // count as well as values: "content-type" with "text/plain" adds 12 + 10 = 22 bytes.
    if (stream->header_bytes > MAX_HEADER_BYTES) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
    }
    const auto name = as_text(name_data, name_length);
    std::string value(as_text(value_data, value_length));
    auto& request = stream->request;
    if (name == ":method") {
        // Kept apart from the method because next_request moves the request out of the stream
        // before answer needs to know.
        stream->head = value == "HEAD";
        request.method = std::move(value);
    } else if (name == ":path") {
        request.target = std::move(value);
    } else if (name == ":authority" || name == "host") {
        // Both fields land in one list, so a request that carries ":authority" and "host" has two
        // entries.
        request.hosts.push_back(std::move(value));
    } else if (name == "content-type") {
        request.content_type = std::move(value);
    } else if (name == "origin" || name == "referer") {
        request.has_origin_or_referer = true;
    }
    return 0;
}

// Every chunk must be reported to body_windows_ as held, dropped or refused. With automatic
// updates off, bytes left unreported would shrink the connection's window for good and in the end
// stall all its streams.
int Http2Codec::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                              std::size_t length, void* user_data)
{
    auto* codec = static_cast<Http2Codec*>(user_data);
    auto* stream = codec->find_stream(stream_id);
    if (!stream || stream->request.body_error) {
        codec->body_windows_.dropped(stream_id, length);
        return 0;
    }
    auto& body = stream->request.body;
    if (body.size() + length > MAX_BODY_BYTES) {
        // The rest of the body is dropped as it arrives, never buffered.
        stream->request.body_error = body_limit_error();
        // Swapping with an empty string frees the buffer, where clear() would keep its capacity.
        // The request itself lives on and is handed out with body_error once the stream ends.
        std::string().swap(body);
        codec->body_windows_.refused(stream_id, length);
        return 0;
    }
    body.append(as_text(data, length));
    codec->body_windows_.held(stream_id, length);
    return 0;
}

void Http2Codec::give_connection(std::size_t size) { nghttp2_session_consume_connection(session_.get(), size); }

// A stream already closed takes nothing.
void Http2Codec::give_stream(std::int32_t stream_id, std::size_t size)
{
    nghttp2_session_consume_stream(session_.get(), stream_id, size);
}

int Http2Codec::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
{
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        static_cast<Http2Codec*>(user_data)->goaway_received_ = true;
        return 0;
    }
    const bool request_part = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    // END_STREAM comes on HEADERS when there is no body or when trailers close it, else on the
    // last DATA. The chunks of a DATA frame have been delivered before this call, so the body is
    // complete when the id is queued.
    if (request_part && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        auto* codec = static_cast<Http2Codec*>(user_data);
        if (codec->find_stream(frame->hd.stream_id)) {
            codec->ended_.push_back(frame->hd.stream_id);
            codec->body_windows_.arrived(frame->hd.stream_id);
        }
    }
    return 0;
}

// Runs inside receive when the client resets a stream, or inside output when the last frame of an
// answer is drawn.
int Http2Codec::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data)
{
    auto* codec = static_cast<Http2Codec*>(user_data);
    const auto found = codec->streams_.find(stream_id);
    if (found != codec->streams_.end()) {
        auto& stream = found->second;
        codec->owed_ -= stream.handed_out ? 1 : 0;
        // read_body has already taken off what it sent, so only the rest goes: of a 1000-byte body
        // reset after 400 bytes, 600. This must precede the erase, which destroys `stream`.
        codec->answers_held_ -= stream.response_body.size() - stream.response_sent;
        codec->streams_.erase(found);
        codec->body_windows_.closed(stream_id);
    }
    return 0;
}

// Every stream that nghttp2 resets, it holds until the reset has left (frames on it are
// ignored meanwhile), but one: a stream refused over the bound on concurrent streams before
// the client has acknowledged it, never opened, whose reset leaves with the next output.
int Http2Codec::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
{
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        static_cast<Http2Codec*>(user_data)->remember_reset(frame->hd.stream_id);
    }
    return 0;
}

int Http2Codec::on_invalid_frame_recv(nghttp2_session*, const nghttp2_frame* frame, int error, void* user_data)
{
    if (error == NGHTTP2_ERR_REFUSED_STREAM) {
        static_cast<Http2Codec*>(user_data)->remember_reset(frame->hd.stream_id);
    }
    return 0;
}

ssize_t Http2Codec::read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                              std::uint32_t* data_flags, nghttp2_data_source*, void* user_data)
{
    auto* codec = static_cast<Http2Codec*>(user_data);
    auto* stream = codec->find_stream(stream_id);
    if (!stream) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    const auto& body = stream->response_body;
    // `length` is the most nghttp2 can take for one frame. A 40000-byte body read 16384 bytes at a
    // time goes out as 16384, 16384 and 7232.
    const auto size = std::min(length, body.size() - stream->response_sent);
    std::copy_n(body.data() + stream->response_sent, size, buffer);
    stream->response_sent += size;
    codec->answers_held_ -= size;
    // The flag goes with the last bytes, so that their DATA frame also ends the stream; without it
    // nghttp2 would go on expecting more body.
    if (stream->response_sent == body.size()) {
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace tovra::net
