#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovra::hub {

// One request of the control API as either HTTP version delivers it.
struct ControlRequest {
    std::string method;
    std::string target;  // as received: path and query, percent-escapes not decoded
    // Every authority the request names: each Host header, and the HTTP/2 :authority.
    std::vector<std::string> hosts;
    std::optional<std::string> content_type;
    bool has_origin_or_referer = false;
    std::string body;
    // Set when the body could not be read whole; the body is then incomplete.
    std::optional<std::string> body_error;
};

struct ControlResponse {
    unsigned status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
};

inline constexpr const char* TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";

}  // namespace tovra::hub
