/*
 * Ties a file descriptor to one object that closes it on destruction or replacement; moving hands
 * it over and leaves -1 behind.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace tovra::hub {

// Sole owner of a file descriptor; -1 is "none".
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // The source is emptied before the old descriptor is closed, so a self-move holding 5 goes
        // to -1 and back to 5 without closing it.
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The caller takes over the duty to close the descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }
    // fd must not be the descriptor already held, which would be closed while still recorded here.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace tovra::hub
