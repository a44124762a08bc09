/*
 * Appends the decimal code to the system's message, so code 2 ends in "(os error 2)".
 */
#include "service/hub/supervision/os_error.hpp"

namespace tovra::hub {

std::string os_error_text(std::uint32_t code)
{
    return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tovra::hub
