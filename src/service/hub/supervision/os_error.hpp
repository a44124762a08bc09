#pragma once

#include <cstdint>
#include <string>

namespace tovra::hub {

// An error code as the operating system reported it (GetLastError() or errno).
struct OsError {
    std::uint32_t code;
};

// The system's own message for the code, trailing white space removed, or the fixed
// text that says why no message could be had.
std::string os_error_message(std::uint32_t code);

// The text of an operating-system error wherever it is logged or answered:
// "<message> (os error <code>)".
std::string os_error_text(std::uint32_t code);

}  // namespace tovra::hub
