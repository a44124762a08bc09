// The HTTP/2 codec: the prior-knowledge preface, then whatever frames a local client sends,
// cut into reads at points the fuzzer picks. Requests the codec hands out are answered with
// a body made from their stream's number, some long enough for several DATA frames (and for
// a client's small windows), every other one only after the next read (after the client's
// end, before the next serve), so that answers also come back out of order and after the
// client may have reset their stream. Checked after every step: the output so far is whole
// frames and header blocks, the codec states 16 KiB of window for each stream, and no
// stream's window as the client sees it is ever above that, nor the connection's above its
// initial size. Checked at the end: the header blocks decode, each with one status of the
// API and the whole length of its answer; every stream gets at most one answer, only once
// handed out, and none once the client has reset it; every body that ends is whole and
// exact; and, on a connection that no error ended, every stream that the client ended and
// neither side reset gets its answer.
#include "client_script.hpp"
#include "codec_driver.hpp"
#include "flow_control.hpp"
#include "harness_check.hpp"
#include "http2_frames.hpp"

#include "service/net/http2_codec.hpp"

#include <boost/asio/buffer.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tovra::fuzz {
namespace {

constexpr std::array<std::string_view, 5> HTTP2_STATUSES{"200", "400", "403", "405", "415"};

struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// The answer to a stream: its number, and for every third stream enough bytes for two
// frames.
HARNESS std::string answer_body(std::int32_t stream_id)
{
    auto body = std::to_string(stream_id);
    if (stream_id % 3 == 0) {
        body.resize(20'000 + static_cast<std::size_t>(stream_id % 1024), static_cast<char>('a' + stream_id % 26));
    }
    return body;
}

// Decodes one header block the codec sent on a stream and checks that it carries exactly one
// status, one that the API uses, and the length of the stream's whole answer.
HARNESS void check_header_block(nghttp2_hd_inflater* inflater, std::string_view block, std::int32_t stream_id)
{
    auto input = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    int statuses = 0;
    int lengths = 0;
    for (;;) {
        nghttp2_nv header{};
        int flags = 0;
        const auto used = nghttp2_hd_inflate_hd2(inflater, &header, &flags, input, left, 1);
        support::require(used >= 0, "the codec's header blocks decode");
        input += used;
        left -= static_cast<std::size_t>(used);
        if (flags & NGHTTP2_HD_INFLATE_EMIT) {
            const std::string_view name(reinterpret_cast<const char*>(header.name), header.namelen);
            const std::string_view value(reinterpret_cast<const char*>(header.value), header.valuelen);
            if (name == ":status") {
                ++statuses;
                support::require(std::find(HTTP2_STATUSES.begin(), HTTP2_STATUSES.end(), value) != HTTP2_STATUSES.end(),
                                 "every HTTP/2 status is one the API uses");
            }
            if (name == "content-length") {
                ++lengths;
                support::require(value == std::to_string(answer_body(stream_id).size()),
                                 "every answer announces its whole length");
            }
        }
        if (flags & NGHTTP2_HD_INFLATE_FINAL) {
            nghttp2_hd_inflate_end_headers(inflater);
            break;
        }
    }
    support::require(statuses == 1, "every response carries one status");
    support::require(lengths == 1, "every response carries one length");
}

// What the codec's output tells of each stream.
struct ServerFrames {
    std::map<std::int32_t, int> answers;  // header blocks per stream
    // Where in the output each stream's first header block begins.
    std::map<std::int32_t, std::size_t> answered_at;
    // The bodies of the streams whose DATA ended them.
    std::map<std::int32_t, std::string> bodies;
    std::set<std::int32_t> reset;
    bool ended_by_error = false;
};

HARNESS ServerFrames check_frames(std::string_view output)
{
    nghttp2_hd_inflater* created = nullptr;
    support::require(nghttp2_hd_inflate_new(&created) == 0, "an HPACK decoder can be made");
    const std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater(created);
    ServerFrames seen;
    std::string block;
    std::map<std::int32_t, std::string> bodies;
    std::size_t whole = 0;
    for (const auto& frame : frames_of(output)) {
        const auto at = whole;
        whole += FRAME_HEADER_SIZE + frame.payload.size();
        if (frame.type == NGHTTP2_HEADERS) {
            seen.answered_at.try_emplace(frame.stream_id, at);
        }
        if (frame.type == NGHTTP2_DATA) {
            support::require(!(frame.flags & NGHTTP2_FLAG_PADDED), "the codec does not pad");
            bodies[frame.stream_id] += frame.payload;
            if (frame.flags & NGHTTP2_FLAG_END_STREAM) {
                seen.bodies[frame.stream_id] = bodies[frame.stream_id];
            }
        }
        if (frame.type == NGHTTP2_HEADERS || frame.type == NGHTTP2_CONTINUATION) {
            support::require(!(frame.flags & (NGHTTP2_FLAG_PADDED | NGHTTP2_FLAG_PRIORITY)),
                             "the codec neither pads nor prioritises");
            block += frame.payload;
            if (frame.flags & NGHTTP2_FLAG_END_HEADERS) {
                check_header_block(inflater.get(), block, frame.stream_id);
                block.clear();
                ++seen.answers[frame.stream_id];
            }
        } else if (frame.type == NGHTTP2_RST_STREAM) {
            seen.reset.insert(frame.stream_id);
        } else if (frame.type == NGHTTP2_GOAWAY && frame.payload.size() >= 8 &&
                   frame.payload.substr(4, 4) != std::string(4, '\0')) {
            seen.ended_by_error = true;
        }
    }
    support::require(whole == output.size(), "the codec writes whole frames");
    support::require(block.empty(), "every header block the codec begins, it ends");
    return seen;
}

// The streams whose RST_STREAM the client sent in these pieces.
HARNESS std::set<std::int32_t> streams_reset_in(const std::vector<std::string>& pieces)
{
    std::string sent;
    for (const auto& piece : pieces) {
        sent += piece;
    }
    std::set<std::int32_t> reset;
    for (const auto& frame : frames_of(sent)) {
        if (frame.type == NGHTTP2_RST_STREAM) {
            reset.insert(frame.stream_id);
        }
    }
    return reset;
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    const auto script = fuzz::read_client_script(data, size);
    const auto made = net::Http2Codec::make(support::fixed_http_date);
    support::require(made.has_value(), "a codec is made");
    auto& codec = **made;
    codec.receive(std::string_view(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN));
    std::string output;
    std::set<std::int32_t> handed_out;
    std::vector<std::int32_t> deferred;
    std::vector<std::string> pieces;
    // Where the output stood when the codec was given the answer to a stream that the client
    // had reset by then.
    std::map<std::int32_t, std::size_t> answered_after_reset;
    // The streams the client has reset in the pieces the codec has taken so far.
    std::set<std::int32_t> reset_so_far;
    std::size_t pieces_seen = 0;
    fuzz::WindowLedger windows;
    std::size_t pieces_counted = 0;
    std::size_t output_counted = 0;
    const auto answer = [&](std::int32_t stream_id) {
        if (pieces_seen != pieces.size()) {
            pieces_seen = pieces.size();
            reset_so_far = fuzz::streams_reset_in(pieces);
        }
        if (reset_so_far.count(stream_id)) {
            answered_after_reset.try_emplace(stream_id, output.size());
        }
        codec.answer(stream_id, {200, "text/plain", fuzz::answer_body(stream_id)});
    };
    const auto serve = [&] {
        while (auto request = codec.next_request()) {
            support::require(handed_out.insert(request->id).second, "each stream is handed out once");
            if (handed_out.size() % 2 == 0) {
                deferred.push_back(request->id);
            } else {
                answer(request->id);
            }
        }
        support::take_all_output(codec, output);
        for (; pieces_counted < pieces.size(); ++pieces_counted) {
            windows.client_sent(pieces[pieces_counted]);
        }
        windows.service_sent(std::string_view(output).substr(output_counted));
        output_counted = output.size();
        support::require(windows.service_between_frames(), "after each step the output is whole frames");
    };
    for (const auto& read : script.reads) {
        for (const auto stream_id : std::exchange(deferred, {})) {
            answer(stream_id);
        }
        support::feed(codec, read, serve, pieces);
    }
    // A codec that has finished before the client did was ended by an error or a GOAWAY.
    const bool ended_early = !support::reads(codec);
    codec.end_of_input();
    // As a connection serves again after each write: a serve may hand out streams held back
    // while answers waited, and defer some of them, so the harness goes on until it neither
    // hands out nor sends anything more.
    for (bool progress = true; progress;) {
        const auto before = std::pair(handed_out.size(), output.size());
        for (const auto stream_id : std::exchange(deferred, {})) {
            answer(stream_id);
        }
        serve();
        progress = std::pair(handed_out.size(), output.size()) != before;
    }
    const auto seen = fuzz::check_frames(output);
    const auto reset_by_client = fuzz::streams_reset_in(pieces);
    for (const auto& [stream_id, answers] : seen.answers) {
        support::require(answers == 1 && handed_out.count(stream_id) == 1,
                         "a stream is answered once, once handed out");
    }
    for (const auto& [stream_id, at] : answered_after_reset) {
        const auto answered = seen.answered_at.find(stream_id);
        support::require(answered == seen.answered_at.end() || answered->second < at,
                         "a stream the client has reset gets no answer");
    }
    for (const auto& [stream_id, body] : seen.bodies) {
        support::require(body == fuzz::answer_body(stream_id), "every answer that ends is whole and exact");
    }
    if (!ended_early && !seen.ended_by_error) {
        for (const auto stream_id : handed_out) {
            if (!seen.reset.count(stream_id) && !reset_by_client.count(stream_id)) {
                support::require(seen.answers.count(stream_id) == 1, "every stream the client ended gets its answer");
            }
        }
    }
    return 0;
}
