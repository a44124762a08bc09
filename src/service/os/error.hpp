#pragma once

#include <cstdint>
#include <string>

namespace tovra::os {

// An error code as the operating system reported it (GetLastError() or errno).
struct Error {
    std::uint32_t code;
};

// The system's own message for the code, trailing white space removed, or the fixed
// text that says why no message could be had.
std::string error_message(std::uint32_t code);

// The text of an operating-system error wherever it is logged or answered:
// "<message> (os error <code>)".
std::string error_text(std::uint32_t code);

}  // namespace tovra::os
