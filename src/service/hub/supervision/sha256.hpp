#pragma once

#include "service/hub/supervision/opaque.hpp"

#include <array>
#include <span>

namespace tovra::hub {

struct Sha256Native;
void destroy_native(Sha256Native* state) noexcept;

using Sha256Digest = std::array<unsigned char, 32>;

// A SHA-256 computation of the system's cryptography library (FIPS 180-4).
class Sha256 {
public:
    Sha256();
    void update(std::span<const unsigned char> bytes);
    Sha256Digest finish();

private:
    Opaque<Sha256Native> state_;
};

}  // namespace tovra::hub
