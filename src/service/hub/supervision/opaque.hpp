#pragma once

#include <memory>

namespace tovra::hub {

// Sole owner of an operating-system object whose layout only the platform's source file
// knows. Each platform file defines the Native type and its destroy_native() overload,
// which closes every handle the object holds.
template <class Native>
class Opaque {
public:
    Opaque() noexcept = default;
    explicit Opaque(std::unique_ptr<Native> native) noexcept : native_(native.release()) {}

    explicit operator bool() const noexcept { return native_ != nullptr; }
    Native& get() const noexcept { return *native_; }
    void reset() noexcept { native_.reset(); }

private:
    struct Destroy {
        void operator()(Native* native) const noexcept { destroy_native(native); }
    };
    std::unique_ptr<Native, Destroy> native_;
};

}  // namespace tovra::hub
