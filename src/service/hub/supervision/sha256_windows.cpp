#include "service/hub/supervision/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <memory>

namespace tovra::hub {

// BCrypt reports failure only for misuse or exhausted memory: an internal failure.
struct Sha256Native {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

void destroy_native(Sha256Native* state) noexcept
{
    if (state->hash != nullptr) BCryptDestroyHash(state->hash);
    if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
}

Sha256::Sha256() : state_(std::make_unique<Sha256Native>())
{
    auto& native = state_.get();
    const NTSTATUS opened = BCryptOpenAlgorithmProvider(&native.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(opened)) std::abort();
    const NTSTATUS created = BCryptCreateHash(native.algorithm, &native.hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(created)) std::abort();
}

void Sha256::update(std::span<const unsigned char> bytes)
{
    // BCryptHashData takes a non-const pointer but does not write through it.
    const NTSTATUS hashed = BCryptHashData(state_.get().hash, const_cast<PUCHAR>(bytes.data()),
                                           static_cast<ULONG>(bytes.size()), 0);
    if (!BCRYPT_SUCCESS(hashed)) std::abort();
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    const NTSTATUS finished = BCryptFinishHash(state_.get().hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(finished)) std::abort();
    return digest;
}

}  // namespace tovra::hub
