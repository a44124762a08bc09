#include "service/net/protocol.hpp"

#include "service/net/http1_codec.hpp"
#include "service/net/http2_codec.hpp"

#include <algorithm>

namespace tovra::net {
namespace {

constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

std::unique_ptr<Codec> detect_protocol(std::string_view first_bytes, DateClock clock)
{
    const auto compared = std::min(first_bytes.size(), HTTP2_PREFACE.size());
    if (first_bytes.substr(0, compared) != HTTP2_PREFACE.substr(0, compared)) {
        return std::make_unique<Http1Codec>(clock);
    }
    if (compared == HTTP2_PREFACE.size()) {
        return std::make_unique<Http2Codec>(clock);
    }
    return nullptr;
}

}  // namespace tovra::net
