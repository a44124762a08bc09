#pragma once

#include "allowed_digest.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::hub {

// SHA-256 digest of the one executable the helper starts, fixed when the helper is built.
inline constexpr std::string_view ALLOWED_DIGEST = TOVRA_ALLOWED_DIGEST_TEXT;
static_assert(ALLOWED_DIGEST.size() == 64);

inline constexpr std::size_t HASH_READ_SIZE = 4096;

// The answer to a start whose executable has another digest ("" when it could not be hashed).
std::string refusal_text(std::string_view digest_hex);

}  // namespace tovra::hub
