#pragma once

#include <algorithm>
#include <string_view>

namespace tovra::hub {

// Header names and media types compare without regard to ASCII case.
inline bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace tovra::hub
