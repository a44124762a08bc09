#pragma once

#include "service/os/error.hpp"

#include <windows.h>

#include <cstdint>
#include <string>

namespace tovra::os {

using FormatMessageFunction = decltype(&FormatMessageW);

// error_message, with the lookup of the code's text made through format_message, so that a
// test can see what the lookup asks for.
std::string error_message_from(std::uint32_t code, FormatMessageFunction format_message);

}  // namespace tovra::os
