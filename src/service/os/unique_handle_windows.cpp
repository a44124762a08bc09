/*
 * Closes each kind of Windows resource with its own call and checks at compile time that the
 * header's stand-alone types match the system's. winsock2.h must precede windows.h, which could
 * otherwise bring in the older, conflicting socket declarations.
 */
#include "service/os/unique_handle_windows.hpp"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <type_traits>

namespace tovra::os {

static_assert(std::is_same_v<HandleTraits::type, HANDLE> && std::is_same_v<FileHandleTraits::type, HANDLE>);
// The value is compared too, because the owner recognises "no socket" by it.
static_assert(std::is_same_v<SocketTraits::type, SOCKET> &&
              SocketTraits::type{INVALID_SOCKET} == ~SocketTraits::type{0});
static_assert(std::is_same_v<HashAlgorithmTraits::type, BCRYPT_ALG_HANDLE> &&
              std::is_same_v<HashTraits::type, BCRYPT_HASH_HANDLE>);

void HandleTraits::close(type handle) noexcept { CloseHandle(handle); }
// Same call as above; the two traits differ only in their invalid value.
void FileHandleTraits::close(type handle) noexcept { CloseHandle(handle); }
void SocketTraits::close(type socket) noexcept { closesocket(socket); }
void HashAlgorithmTraits::close(type algorithm) noexcept { BCryptCloseAlgorithmProvider(algorithm, 0); }
void HashTraits::close(type hash) noexcept { BCryptDestroyHash(hash); }

}  // namespace tovra::os
