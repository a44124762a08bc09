#pragma once

#include "service/os/error.hpp"
#include "service/os/owners.hpp"

#include <boost/system/result.hpp>

namespace tovra::os {

// A pipe from a child to the service. The service's read end is never inherited. On POSIX
// both ends are close-on-exec: the child gets its end only as the descriptor that its spawn
// duplicates it to. On Windows the read end is opened for overlapped I/O, and the child's
// write end is synchronous and inheritable: a child gets it only when its creation names it.
struct ChildPipe {
    UniqueFile read_end;
    UniqueFile write_end;
};
boost::system::result<ChildPipe, Error> create_child_pipe();

}  // namespace tovra::os
