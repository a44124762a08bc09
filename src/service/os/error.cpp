/*
 * Appends the number to the system's message: code 2 ends in "(os error 2)".
 */
#include "service/os/error.hpp"

namespace tovra::os {

std::string error_text(std::uint32_t code) { return error_message(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace tovra::os
