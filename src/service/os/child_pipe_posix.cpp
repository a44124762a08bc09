/*
 * Makes both ends close-on-exec in the call that creates them, so a child spawned meanwhile by
 * another thread cannot inherit either.
 */
#include "service/os/child_pipe.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovra::os {

boost::system::result<ChildPipe, Error> create_child_pipe()
{
    int ends[2] = {-1, -1};
    const int made = ::pipe2(ends, O_CLOEXEC);
    const int error = errno;
    if (made != 0) {
        return Error{static_cast<std::uint32_t>(error)};
    }
    return ChildPipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace tovra::os
