#pragma once

#include <utility>

namespace tovra::os {

// Sole owner of one operating-system resource: a handle, a descriptor, a socket. `Traits`
// says what the resource is, which value means none, and how it is closed:
//     struct Traits {
//         using type = ...;
//         static type invalid() noexcept;
//         static void close(type resource) noexcept;
//     };
// A resource is wrapped the moment it is created, and closed by its owner alone.
template <class Traits>
class UniqueResource {
public:
    using type = typename Traits::type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(type resource) noexcept : resource_(resource) {}
    UniqueResource(UniqueResource&& other) noexcept : resource_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    type get() const noexcept { return resource_; }
    explicit operator bool() const noexcept { return resource_ != Traits::invalid(); }
    type release() noexcept { return std::exchange(resource_, Traits::invalid()); }
    void reset(type resource = Traits::invalid()) noexcept
    {
        const type old = std::exchange(resource_, resource);
        if (old != Traits::invalid()) {
            Traits::close(old);
        }
    }
    // Where a call that creates the resource stores it; whatever was owned is closed first.
    type* put() noexcept
    {
        reset();
        return &resource_;
    }

private:
    type resource_ = Traits::invalid();
};

}  // namespace tovra::os
