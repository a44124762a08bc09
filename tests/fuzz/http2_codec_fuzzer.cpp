// The HTTP/2 codec: the prior-knowledge preface, then whatever frames a local client sends,
// cut into reads at points the fuzzer picks. Requests the codec hands out are answered with
// their stream's number, every other one only after the next read, so that answers also
// come back out of order. Checked: the output is whole frames whose header blocks decode,
// each with one status of the API; every stream gets at most one answer, only once handed
// out; and, on a connection that no error ended, every stream that the client ended and
// neither side reset gets its answer.
#include "client_script.hpp"
#include "codec_driver.hpp"
#include "fuzz_check.hpp"
#include "http2_frames.hpp"

#include "service/net/http2_codec.hpp"

#include <boost/asio/buffer.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tovra::fuzz {
namespace {

constexpr std::array<std::string_view, 5> HTTP2_STATUSES{"200", "400", "403", "405", "415"};

struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// Decodes one header block the codec sent and checks that it carries exactly one status,
// one that the API uses.
HARNESS void check_header_block(nghttp2_hd_inflater* inflater, std::string_view block)
{
    auto input = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    int statuses = 0;
    for (;;) {
        nghttp2_nv header{};
        int flags = 0;
        const auto used = nghttp2_hd_inflate_hd2(inflater, &header, &flags, input, left, 1);
        require(used >= 0, "the codec's header blocks decode");
        input += used;
        left -= static_cast<std::size_t>(used);
        if (flags & NGHTTP2_HD_INFLATE_EMIT) {
            const std::string_view name(reinterpret_cast<const char*>(header.name), header.namelen);
            const std::string_view value(reinterpret_cast<const char*>(header.value), header.valuelen);
            if (name == ":status") {
                ++statuses;
                require(std::find(HTTP2_STATUSES.begin(), HTTP2_STATUSES.end(), value) != HTTP2_STATUSES.end(),
                        "every HTTP/2 status is one the API uses");
            }
        }
        if (flags & NGHTTP2_HD_INFLATE_FINAL) {
            nghttp2_hd_inflate_end_headers(inflater);
            break;
        }
    }
    require(statuses == 1, "every response carries one status");
}

// What the codec's output tells of each stream.
struct ServerFrames {
    std::map<std::int32_t, int> answers;  // header blocks per stream
    std::set<std::int32_t> reset;
    bool ended_by_error = false;
};

HARNESS ServerFrames check_frames(std::string_view output)
{
    nghttp2_hd_inflater* created = nullptr;
    require(nghttp2_hd_inflate_new(&created) == 0, "an HPACK decoder can be made");
    const std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater(created);
    ServerFrames seen;
    std::string block;
    std::size_t whole = 0;
    for (const auto& frame : frames_of(output)) {
        whole += FRAME_HEADER_SIZE + frame.payload.size();
        if (frame.type == NGHTTP2_HEADERS || frame.type == NGHTTP2_CONTINUATION) {
            require(!(frame.flags & (NGHTTP2_FLAG_PADDED | NGHTTP2_FLAG_PRIORITY)),
                    "the codec neither pads nor prioritises");
            block += frame.payload;
            if (frame.flags & NGHTTP2_FLAG_END_HEADERS) {
                check_header_block(inflater.get(), block);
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
    require(whole == output.size(), "the codec writes whole frames");
    require(block.empty(), "every header block the codec begins, it ends");
    return seen;
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    const auto script = fuzz::read_client_script(data, size);
    boost::beast::flat_buffer preface;
    preface.commit(boost::asio::buffer_copy(preface.prepare(NGHTTP2_CLIENT_MAGIC_LEN),
                                            boost::asio::buffer(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN)));
    net::Http2Codec codec(preface);
    std::string output;
    std::set<std::int32_t> handed_out;
    std::vector<std::int32_t> deferred;
    const auto answer = [&](std::int32_t stream_id) {
        codec.answer(stream_id, {200, "text/plain", std::to_string(stream_id)});
    };
    const auto serve = [&] {
        while (auto request = codec.next_request()) {
            fuzz::require(handed_out.insert(request->id).second, "each stream is handed out once");
            if (handed_out.size() % 2 == 0) {
                deferred.push_back(request->id);
            } else {
                answer(request->id);
            }
        }
        codec.take_output(output);
    };
    std::vector<std::string> pieces;
    for (const auto& read : script.reads) {
        for (const auto stream_id : std::exchange(deferred, {})) {
            answer(stream_id);
        }
        fuzz::feed(codec, read, serve, pieces);
    }
    // A codec that has finished before the client did was ended by an error or a GOAWAY.
    const bool ended_early = codec.finished();
    codec.end_of_input();
    for (const auto stream_id : deferred) {
        answer(stream_id);
    }
    serve();
    const auto seen = fuzz::check_frames(output);
    std::set<std::int32_t> reset_by_client;
    std::string taken;
    for (const auto& piece : pieces) {
        taken += piece;
    }
    for (const auto& frame : fuzz::frames_of(taken)) {
        if (frame.type == NGHTTP2_RST_STREAM) {
            reset_by_client.insert(frame.stream_id);
        }
    }
    for (const auto& [stream_id, answers] : seen.answers) {
        fuzz::require(answers == 1 && handed_out.count(stream_id) == 1, "a stream is answered once, once handed out");
    }
    if (!ended_early && !seen.ended_by_error) {
        for (const auto stream_id : handed_out) {
            if (!seen.reset.count(stream_id) && !reset_by_client.count(stream_id)) {
                fuzz::require(seen.answers.count(stream_id) == 1, "every stream the client ended gets its answer");
            }
        }
    }
    return 0;
}
