#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tovra::os {

// One argument written so that CommandLineToArgvW gives it back unchanged: quoted when it
// is empty or holds a space or a tab, a double quote escaped with a backslash, and the
// backslashes before a double quote or before the closing quote doubled.
std::string quote_argument(std::string_view argument);

// The program in double quotes, then each argument after one space, quoted as above.
std::string command_line(std::string_view program, std::span<const std::string_view> arguments);

}  // namespace tovra::os
