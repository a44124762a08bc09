/*
 * Creates the pipes that carry a child's output and reads them one chunk at a time.
 */
#include "service/hub/supervision/pipe_posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovra::hub {

boost::system::result<ChildPipe, os::Error> create_child_pipe()
{
    int ends[2] = {-1, -1};
    // pipe2 sets close-on-exec as it creates the descriptors, leaving no moment in which a spawn
    // on another thread could inherit them.
    const int made = ::pipe2(ends, O_CLOEXEC);
    const int error = errno;
    if (made != 0) return os::Error{static_cast<std::uint32_t>(error)};
    return ChildPipe{os::UniqueFd(ends[0]), os::UniqueFd(ends[1])};
}

PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer)
{
    // Only an interrupted read is retried. The buffer must not be empty, since a read of zero
    // bytes would pass for the end.
    for (;;) {
        const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
        if (count > 0) return {PipeRead::Kind::data, static_cast<std::size_t>(count)};
        if (count == 0) return {PipeRead::Kind::end, 0};
        if (errno != EINTR) return {PipeRead::Kind::error, 0};
    }
}

}  // namespace tovra::hub
