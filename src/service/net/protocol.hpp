#pragma once

#include "service/net/codec.hpp"
#include "service/net/http_date.hpp"

#include <memory>
#include <string_view>

namespace tovra::net {

// The codec for a connection whose first bytes are `first_bytes`: HTTP/2 for its
// prior-knowledge preface, HTTP/1 for anything else; none while the bytes could still be
// either. The codec has not been given the bytes.
std::unique_ptr<Codec> detect_protocol(std::string_view first_bytes, DateClock clock);

}  // namespace tovra::net
