#pragma once

#include "service/os/unique_resource.hpp"

#include <cstdint>

namespace tovra::os {

// Declared without <windows.h>, so that portable headers can hold these owners; the types
// are those of the Win32 headers (HANDLE and BCrypt's handles are void*, SOCKET is
// UINT_PTR), checked where each is closed.
// Win32 marks "no handle" with null for most objects, but with INVALID_HANDLE_VALUE for
// what CreateFileW and CreateNamedPipeW return.
struct HandleTraits {
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type handle) noexcept;
};
struct FileHandleTraits {
    using type = void*;
    static type invalid() noexcept { return reinterpret_cast<type>(std::intptr_t{-1}); }
    static void close(type handle) noexcept;
};
struct SocketTraits {
    using type = std::uintptr_t;
    static type invalid() noexcept { return ~type{0}; }
    static void close(type socket) noexcept;
};
struct HashAlgorithmTraits {
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type algorithm) noexcept;
};
struct HashTraits {
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type hash) noexcept;
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueHashAlgorithm = UniqueResource<HashAlgorithmTraits>;
using UniqueHash = UniqueResource<HashTraits>;

}  // namespace tovra::os
