/*
 * Ties a Win32 handle to one object that passes it to CloseHandle on destruction or replacement,
 * so it suits only objects which that call closes. The traits type supplies the value that means
 * no handle, and every check, release and reset goes by that value. Moving hands the handle over
 * and leaves the marker behind.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace tovra::hub {

// Win32 marks "no handle" with null for most objects, but with INVALID_HANDLE_VALUE for
// what CreateFileW and CreateNamedPipeW return.
struct NullIsInvalid {
    static HANDLE invalid() noexcept { return nullptr; }
};
struct MinusOneIsInvalid {
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
};

// Sole owner of a kernel handle.
template <class Traits>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() noexcept = default;
    explicit BasicUniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept
    {
        // release empties the source first, so a self-move finds nothing to close and puts the
        // same handle back.
        reset(other.release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
    ~BasicUniqueHandle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    // Compares with one marker only: a null handle in a UniqueFileHandle counts as held, so the
    // alias must match the call that made the handle.
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }
    HANDLE release() noexcept { return std::exchange(handle_, Traits::invalid()); }
    // handle must not be the one already held, which would be closed while still stored.
    void reset(HANDLE handle = Traits::invalid()) noexcept
    {
        const HANDLE old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) CloseHandle(old);
    }

private:
    HANDLE handle_ = Traits::invalid();
};

using UniqueHandle = BasicUniqueHandle<NullIsInvalid>;
using UniqueFileHandle = BasicUniqueHandle<MinusOneIsInvalid>;

}  // namespace tovra::hub
