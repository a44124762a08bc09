#pragma once

// The owners that portable code holds, each of the system's own kind. Only the system's
// own files look at the handle inside.

#if defined(_WIN32)
#include "service/os/unique_handle_windows.hpp"
#else
#include "service/os/unique_fd_posix.hpp"
#endif

namespace tovra::os {

#if defined(_WIN32)
// A file or a pipe end, as CreateFileW and CreateNamedPipeW open it.
using UniqueFile = UniqueFileHandle;
#else
using UniqueFile = UniqueFd;
// A socket is a descriptor.
using UniqueSocket = UniqueFd;
#endif

}  // namespace tovra::os
