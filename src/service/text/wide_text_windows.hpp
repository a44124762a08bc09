#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra::text {

// UTF-8 to UTF-16 and back; nothing when the input is not valid in its encoding.
std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view utf16);

}  // namespace tovra::text
