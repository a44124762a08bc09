#pragma once

#include "service/hub/supervision/os_error.hpp"
#include "service/hub/supervision/pipe_reader.hpp"
#include "service/hub/supervision/unique_fd_posix.hpp"

#include <boost/system/result.hpp>

namespace tovra::hub {

struct PipeReaderNative {
    UniqueFd fd;
};

// A pipe from a child to the service. Both ends are close-on-exec: the child gets its end
// only as the descriptor that its spawn duplicates it to.
struct ChildPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
boost::system::result<ChildPipe, OsError> create_child_pipe();

}  // namespace tovra::hub
