#pragma once

#include "service/os/error.hpp"
#include "service/hub/supervision/pipe_reader.hpp"
#include "service/os/unique_handle_windows.hpp"

#include <boost/system/result.hpp>

namespace tovra::hub {

// A byte-stream pipe from a child to the service. The service's read end is opened for
// overlapped I/O and is not inheritable; the child's write end is synchronous and
// inheritable, so it must be made under the process-creation lock.
struct ChildPipe {
    os::UniqueFileHandle read_end;
    os::UniqueFileHandle write_end;
};
boost::system::result<ChildPipe, os::Error> create_child_pipe();

}  // namespace tovra::hub
