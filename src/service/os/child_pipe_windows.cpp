#include "service/os/child_pipe.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace tovra::os {
namespace {

constexpr DWORD PIPE_BUFFER_SIZE = 65536;

// Anonymous pipes cannot do overlapped I/O, so the pipe is a named one with a name
// unique in this process and at most one client: the write end opened right after.
std::wstring unique_pipe_name()
{
    static std::atomic<unsigned long long> counter{0};
    return L"\\\\.\\pipe\\tovra-helper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1));
}

}  // namespace

boost::system::result<ChildPipe, Error> create_child_pipe()
{
    const auto name = unique_pipe_name();
    UniqueFileHandle read_end(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0, nullptr));
    const DWORD create_error = GetLastError();
    if (!read_end) {
        return Error{create_error};
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueFileHandle write_end(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD open_error = GetLastError();
    if (!write_end) {
        return Error{open_error};
    }
    return ChildPipe{std::move(read_end), std::move(write_end)};
}

}  // namespace tovra::os
