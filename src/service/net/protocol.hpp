#pragma once

#include "service/net/codec.hpp"
#include "service/net/http_date.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace tovra::net {

enum class Protocol { Http1, Http2 };

// The protocol of a connection whose first bytes are `first_bytes`: HTTP/2 for its
// prior-knowledge preface, HTTP/1 for anything else; none while the bytes could still be
// either.
std::optional<Protocol> detect_protocol(std::string_view first_bytes);

// A new codec of `protocol`, at the start of a connection or, for HTTP/1, of a request.
std::unique_ptr<Codec> make_codec(Protocol protocol, DateClock clock);

}  // namespace tovra::net
