/*
 * Treats the code as an errno value and takes its message from the standard generic category.
 */
#include "service/hub/supervision/os_error.hpp"

#include <system_error>

namespace tovra::hub {

std::string os_error_message(std::uint32_t code) { return std::generic_category().message(static_cast<int>(code)); }

}  // namespace tovra::hub
