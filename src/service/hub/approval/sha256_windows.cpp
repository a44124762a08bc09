#include "service/hub/approval/sha256.hpp"

#include "service/os/unique_handle_windows.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <memory>

namespace tovra::hub {

// BCrypt reports failure only for misuse or exhausted memory: an internal failure.
// The hash is destroyed before the algorithm provider that made it.
struct Sha256::State {
    os::UniqueHashAlgorithm algorithm;
    os::UniqueHash hash;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    const NTSTATUS opened = BCryptOpenAlgorithmProvider(state_->algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(opened)) {
        std::abort();
    }
    const NTSTATUS created = BCryptCreateHash(state_->algorithm.get(), state_->hash.put(), nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(created)) {
        std::abort();
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes)
{
    // BCryptHashData takes a non-const pointer but does not write through it.
    const NTSTATUS hashed =
        BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
    if (!BCRYPT_SUCCESS(hashed)) {
        std::abort();
    }
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    const NTSTATUS finished = BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(finished)) {
        std::abort();
    }
    return digest;
}

}  // namespace tovra::hub
