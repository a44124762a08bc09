#include "service/net/protocol.hpp"

#include "service/net/http1_codec.hpp"
#include "service/net/http2_codec.hpp"

#include <algorithm>

namespace tovra::net {
namespace {

constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

std::optional<Protocol> detect_protocol(std::string_view first_bytes)
{
    const auto compared = std::min(first_bytes.size(), HTTP2_PREFACE.size());
    if (first_bytes.substr(0, compared) != HTTP2_PREFACE.substr(0, compared)) {
        return Protocol::Http1;
    }
    if (compared == HTTP2_PREFACE.size()) {
        return Protocol::Http2;
    }
    return std::nullopt;
}

std::unique_ptr<Codec> make_codec(Protocol protocol, DateClock clock)
{
    if (protocol == Protocol::Http2) {
        return std::make_unique<Http2Codec>(clock);
    }
    return std::make_unique<Http1Codec>(clock);
}

}  // namespace tovra::net
