#pragma once

#include "service/hub/control_request.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace tovra::net {

// `size` bytes of a pattern that shows where a byte went missing.
inline std::string sized_body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + (i / 7 + i) % 26);
    }
    return body;
}

// The answers of the codec tables: "/status/N" answers status N; "/size/N" answers
// sized_body(N); any other request is echoed (method,
// target, and the body or its read error), so that the table sees what the codec parsed.
inline hub::ControlResponse table_answer(const hub::ControlRequest& request)
{
    const auto number_after = [&](std::string_view prefix) {
        unsigned number = 0;
        std::string_view target = request.target;
        if (!target.starts_with(prefix)) {
            return 0u;
        }
        target.remove_prefix(prefix.size());
        std::from_chars(target.data(), target.data() + target.size(), number);
        return number;
    };
    if (const auto status = number_after("/status/")) {
        return {status, "text/plain", "status " + std::to_string(status)};
    }
    if (const auto size = number_after("/size/")) {
        return {200, "text/plain", sized_body(size)};
    }
    auto echo = request.method + " " + request.target;
    if (request.body_error) {
        echo += " [" + *request.body_error + "]";  // the body is incomplete, and the API ignores it
    } else if (!request.body.empty()) {
        echo += " " + request.body;
    }
    return {200, "text/plain", std::move(echo)};
}

}  // namespace tovra::net
