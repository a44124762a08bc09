/*
 * Reads the code as an errno value, which the generic category describes.
 */
#include "service/os/error.hpp"

#include <system_error>

namespace tovra::os {

std::string error_message(std::uint32_t code) { return std::generic_category().message(static_cast<int>(code)); }

}  // namespace tovra::os
