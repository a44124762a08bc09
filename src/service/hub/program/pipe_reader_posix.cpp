/*
 * Makes one blocking read from a pipe and reports data, end or error.
 */
#include "service/hub/program/pipe_reader.hpp"

#include <cerrno>
#include <unistd.h>

namespace tovra::hub {

PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer)
{
    for (;;) {
        const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
        if (count > 0) {
            return {PipeRead::Kind::data, static_cast<std::size_t>(count)};
        }
        if (count == 0) {
            return {PipeRead::Kind::end, 0};
        }
        // A signal can interrupt the read before any byte arrives; that is no failure, so the loop
        // reads again.
        if (errno != EINTR) {
            return {PipeRead::Kind::error, 0};
        }
    }
}

}  // namespace tovra::hub
