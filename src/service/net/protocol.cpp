#include "service/net/protocol.hpp"

#include "service/net/http1_codec.hpp"
#include "service/net/http2_codec.hpp"

#include <algorithm>

namespace tovra::net {
namespace {

constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

// The port speaks both protocols: bytes that begin otherwise than HTTP/2's preface are
// HTTP/1's, so an HTTP/2 client whose preface is wrong gets HTTP/1's answer to a malformed
// request, 400 and the close, and no GOAWAY, which only an HTTP/2 connection carries.
std::optional<Protocol> detect_protocol(std::string_view first_bytes)
{
    // Only the bytes present are compared: "PR" still matches and gives none, "PO" differs and
    // gives HTTP/1, and empty input gives none.
    const auto compared = std::min(first_bytes.size(), HTTP2_PREFACE.size());
    if (first_bytes.substr(0, compared) != HTTP2_PREFACE.substr(0, compared)) {
        return Protocol::Http1;
    }
    if (compared == HTTP2_PREFACE.size()) {
        return Protocol::Http2;
    }
    return std::nullopt;
}

boost::system::result<std::unique_ptr<Codec>> make_codec(Protocol protocol, DateClock clock)
{
    if (protocol == Protocol::Http1) {
        return std::make_unique<Http1Codec>(clock);
    }
    auto codec = Http2Codec::make(clock);
    if (!codec) {
        return codec.error();
    }
    return std::move(*codec);
}

void FirstBytesCodec::receive(std::string_view bytes)
{
    first_bytes_.append(bytes);
    const auto protocol = detect_protocol(first_bytes_);
    // The bytes stay buffered for the next call; at most 23 can be undecided, one short of the
    // preface.
    if (!protocol) {
        return;
    }
    auto codec = make_codec(*protocol, clock_);
    if (!codec) {
        ended_ = true;
        return;
    }
    successor_ = std::move(*codec);
    // Passes everything kept, not just the latest bytes, since the preface may have come in
    // pieces.
    successor_->receive(first_bytes_);
}

CodecState FirstBytesCodec::state() const
{
    if (ended_) {
        return CodecState::Done;
    }
    return first_bytes_.empty() ? CodecState::Resting : CodecState::Busy;
}

}  // namespace tovra::net
