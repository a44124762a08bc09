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
// service's, however many are inheritable meanwhile. Never while a console event is being
// sent (see send_ctrl_c_to_console_of). A process that ends before its start is complete, as
// one does now and then under Wine before any of its code has run, is created again, up to
// three times in all.
boost::system::result<CreatedChild, Error> create_child(const std::filesystem::path& image, std::wstring& command,
                                                        HANDLE input, HANDLE output, HANDLE error, DWORD flags);

// Before the first child with a console is created: the service leaves any console it was
// started with (a test host under ctest has one; the service has none), so that each child
// with CREATE_NO_WINDOW gets a console of its own, and ignores every console event from then
// on. Once per process.
void leave_own_console() noexcept;

// Sends Ctrl+C to the console of the process `pid`, the one request to end that a console
// program can handle. False when the process has no console to attach to. No child is
// created while the service is attached: the event reaches the service too, and Wine loses
// or hangs a process whose creation it interrupts.
bool send_ctrl_c_to_console_of(DWORD pid) noexcept;

}  // namespace tovra::os
