#include "service/hub/supervision/sha256.hpp"

#include "service/os/unique_handle_windows.hpp"

#include <cstdlib>
#include <memory>

namespace tovra::hub {

// BCrypt reports failure only for misuse or exhausted memory: an internal failure.
// The hash is destroyed before the algorithm provider that made it.
struct Sha256Native {
    os::UniqueHashAlgorithm algorithm;
    os::UniqueHash hash;
};

void destroy_native(Sha256Native* state) noexcept { delete state; }

Sha256::Sha256() : state_(std::make_unique<Sha256Native>())
{
    auto& native = state_.get();
    const NTSTATUS opened = BCryptOpenAlgorithmProvider(native.algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(opened)) std::abort();
    const NTSTATUS created = BCryptCreateHash(native.algorithm.get(), native.hash.put(), nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(created)) std::abort();
}

void Sha256::update(std::span<const unsigned char> bytes)
{
    // BCryptHashData takes a non-const pointer but does not write through it.
    const NTSTATUS hashed =
        BCryptHashData(state_.get().hash.get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
    if (!BCRYPT_SUCCESS(hashed)) std::abort();
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    const NTSTATUS finished =
        BCryptFinishHash(state_.get().hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(finished)) std::abort();
    return digest;
}

}  // namespace tovra::hub
