// Whole HTTP/2 connections: the prior-knowledge preface, then whatever frames a local client
// sends, cut into reads at points the fuzzer picks, served by the service's own HTTP/2
// session and its nghttp2 callbacks over an in-memory stream, all on one thread.
#include "connection.hpp"
#include "fuzz_check.hpp"

#include "service/hub/http/http2_session_impl.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tovra::fuzz {
namespace {

constexpr std::size_t FRAME_HEADER_SIZE = 9;
constexpr std::array<std::string_view, 5> HTTP2_STATUSES{"200", "400", "403", "405", "415"};

struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// Decodes one header block the service sent and checks that it carries exactly one status,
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
        require(used >= 0, "the service's header blocks decode");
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

// The service's output is a run of whole frames; each header block in it is a response.
HARNESS void check_frames(std::string_view output)
{
    nghttp2_hd_inflater* created = nullptr;
    require(nghttp2_hd_inflate_new(&created) == 0, "an HPACK decoder can be made");
    const std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater(created);
    std::string block;
    while (!output.empty()) {
        require(output.size() >= FRAME_HEADER_SIZE, "the service writes whole frame headers");
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(output[i])); };
        const auto length = byte(0) << 16 | byte(1) << 8 | byte(2);
        const auto type = byte(3);
        const auto flags = byte(4);
        require(output.size() >= FRAME_HEADER_SIZE + length, "the service writes whole frames");
        if (type == NGHTTP2_HEADERS || type == NGHTTP2_CONTINUATION) {
            require(!(flags & (NGHTTP2_FLAG_PADDED | NGHTTP2_FLAG_PRIORITY)), "the service neither pads nor prioritises");
            block += output.substr(FRAME_HEADER_SIZE, length);
            if (flags & NGHTTP2_FLAG_END_HEADERS) {
                check_header_block(inflater.get(), block);
                block.clear();
            }
        }
        output.remove_prefix(FRAME_HEADER_SIZE + length);
    }
    require(block.empty(), "every header block the service begins, it ends");
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    using Session = hub::BasicHttp2Session<fuzz::InMemoryStream, fuzz::FuzzExecutor>;
    const auto script = fuzz::read_client_script(data, size);
    const auto output = fuzz::serve_connection(script, [](fuzz::InMemoryStream stream) {
        // The protocol detector hands the session the preface, and nothing after it.
        auto preface = fuzz::already_received({NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN});
        // Requests that may block run on the connection's own thread here.
        const auto slow_work = stream.get_executor();
        std::make_shared<Session>(std::move(stream), std::move(preface), slow_work)->start();
    });
    fuzz::check_frames(output);
    return 0;
}
