/*
 * Computes a SHA-256 digest through OpenSSL's EVP interface, with the digest context kept behind
 * the header's opaque State. The constructor readies the context, update may feed it several
 * pieces in turn, and finish ends the computation, after which no more bytes may be added.
 */
#include "service/hub/approval/sha256.hpp"

#include "service/os/unique_resource.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace tovra::hub {

namespace {

struct DigestContextTraits {
    using type = EVP_MD_CTX*;
    static type invalid() noexcept { return nullptr; }
    static void close(type context) noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
    os::UniqueResource<DigestContextTraits> context;
};

// OpenSSL fails these calls only when it cannot allocate: an internal failure.
Sha256::Sha256() : state_(std::make_unique<State>(State{os::UniqueResource<DigestContextTraits>(EVP_MD_CTX_new())}))
{
    if (!state_->context) {
        std::abort();
    }
    const int ok = EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
    if (ok != 1) {
        std::abort();
    }
}

// Defaulted here, where State is complete: the unique_ptr could not delete the type that the
// header only declares.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes)
{
    const int ok = EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
    if (ok != 1) {
        std::abort();
    }
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int size = 0;
    const int ok = EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size);
    // A shorter digest would leave zeros at the end of the array that look like part of the hash.
    if (ok != 1 || size != digest.size()) {
        std::abort();
    }
    return digest;
}

}  // namespace tovra::hub
