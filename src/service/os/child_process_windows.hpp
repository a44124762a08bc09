#pragma once

#include "service/os/error.hpp"
#include "service/os/unique_handle_windows.hpp"

#include <boost/system/result.hpp>

#include <windows.h>

#include <filesystem>
#include <string>

namespace tovra::os {

struct CreatedChild {
    UniqueHandle process;
    UniqueHandle thread;
};

// Creates a child from `image` with `command` as its command line, the given inheritable
// standard handles, the service's environment and current directory, and `flags` besides
// CREATE_UNICODE_ENVIRONMENT. The child inherits these three handles and no other of the
// service's, however many are inheritable meanwhile.
boost::system::result<CreatedChild, Error> create_child(const std::filesystem::path& image, std::wstring& command,
                                                        HANDLE input, HANDLE output, HANDLE error, DWORD flags);

}  // namespace tovra::os
