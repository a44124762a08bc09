/*
 * Computes a SHA-256 digest piece by piece in an OpenSSL context owned through Sha256Native. The
 * constructor prepares the context, update may run any number of times, and finish comes last,
 * after which the context takes no more data. A failing step aborts the process, so no caller ever
 * sees a wrong digest.
 */
#include "service/hub/supervision/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace tovra::hub {

struct Sha256Native {
    EVP_MD_CTX* context;
};

void destroy_native(Sha256Native* state) noexcept
{
    // OpenSSL allocated the context, so its own function must free it, before the struct holding
    // the pointer goes.
    EVP_MD_CTX_free(state->context);
    delete state;
}

// OpenSSL fails these calls only when it cannot allocate: an internal failure.
Sha256::Sha256() : state_(std::make_unique<Sha256Native>(Sha256Native{EVP_MD_CTX_new()}))
{
    if (state_.get().context == nullptr) std::abort();
    const int ok = EVP_DigestInit_ex(state_.get().context, EVP_sha256(), nullptr);
    if (ok != 1) std::abort();
}

void Sha256::update(std::span<const unsigned char> bytes)
{
    const int ok = EVP_DigestUpdate(state_.get().context, bytes.data(), bytes.size());
    if (ok != 1) std::abort();
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int size = 0;
    const int ok = EVP_DigestFinal_ex(state_.get().context, digest.data(), &size);
    if (ok != 1 || size != digest.size()) std::abort();
    return digest;
}

}  // namespace tovra::hub
