#pragma once

#include "service/os/error.hpp"
#include "service/hub/supervision/pipe_reader.hpp"
#include "service/os/unique_fd_posix.hpp"

#include <boost/system/result.hpp>

namespace tovra::hub {

// A pipe from a child to the service. Both ends are close-on-exec: the child gets its end
// only as the descriptor that its spawn duplicates it to.
struct ChildPipe {
    os::UniqueFd read_end;
    os::UniqueFd write_end;
};
boost::system::result<ChildPipe, os::Error> create_child_pipe();

}  // namespace tovra::hub
