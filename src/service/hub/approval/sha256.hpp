#pragma once

#include <array>
#include <memory>
#include <span>

namespace tovra::hub {

using Sha256Digest = std::array<unsigned char, 32>;

// A SHA-256 computation of the system's cryptography library (FIPS 180-4).
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::span<const unsigned char> bytes);
    Sha256Digest finish();

private:
    // The library's objects, defined in the system's file.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tovra::hub
