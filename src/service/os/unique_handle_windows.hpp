#pragma once

#include "service/os/unique_resource.hpp"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

namespace tovra::os {

// Win32 marks "no handle" with null for most objects, but with INVALID_HANDLE_VALUE for
// what CreateFileW and CreateNamedPipeW return.
struct HandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type handle) noexcept { CloseHandle(handle); }
};
struct FileHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type handle) noexcept { CloseHandle(handle); }
};
struct SocketTraits {
    using type = SOCKET;
    static type invalid() noexcept { return INVALID_SOCKET; }
    static void close(type socket) noexcept { closesocket(socket); }
};
struct HashAlgorithmTraits {
    using type = BCRYPT_ALG_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type algorithm) noexcept { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashTraits {
    using type = BCRYPT_HASH_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type hash) noexcept { BCryptDestroyHash(hash); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueHashAlgorithm = UniqueResource<HashAlgorithmTraits>;
using UniqueHash = UniqueResource<HashTraits>;

}  // namespace tovra::os
