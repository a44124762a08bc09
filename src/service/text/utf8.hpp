#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8, each invalid sequence (its longest prefix that could have begun
// a valid one) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Valid UTF-8 without the characters of the Unicode White_Space property at its ends.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// The length of the longest prefix of text, at most limit bytes, that does not end in
// the middle of a UTF-8 character.
std::size_t utf8_cut_point(std::string_view text, std::size_t limit);

}  // namespace tovra::text
