#include "service/hub/supervision/pipe_windows.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace tovra::hub {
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

struct ReadRequest {
    OVERLAPPED overlapped{};
    DWORD error = 0;
    DWORD count = 0;
    bool done = false;
};

void CALLBACK on_read_done(DWORD error, DWORD count, LPOVERLAPPED overlapped)
{
    auto* request = CONTAINING_RECORD(overlapped, ReadRequest, overlapped);
    request->error = error;
    request->count = count;
    request->done = true;
}

PipeRead outcome_of(DWORD error, DWORD count)
{
    // A pipe whose writers have all closed it reports ERROR_BROKEN_PIPE (or ERROR_NO_DATA
    // while it is being closed), not a read of zero bytes.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return {PipeRead::Kind::end, 0};
    if (error != ERROR_SUCCESS) return {PipeRead::Kind::error, 0};
    if (count == 0) return {PipeRead::Kind::end, 0};
    return {PipeRead::Kind::data, count};
}

}  // namespace

boost::system::result<ChildPipe, os::Error> create_child_pipe()
{
    const auto name = unique_pipe_name();
    os::UniqueFileHandle read_end(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0, nullptr));
    const DWORD create_error = GetLastError();
    if (!read_end) return os::Error{create_error};

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    os::UniqueFileHandle write_end(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD open_error = GetLastError();
    if (!write_end) return os::Error{open_error};
    return ChildPipe{std::move(read_end), std::move(write_end)};
}

// The completion routine runs only while this thread waits alertably, so the request
// lives on this stack until it has run.
PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer)
{
    ReadRequest request;
    const BOOL started =
        ReadFileEx(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &request.overlapped, on_read_done);
    const DWORD start_error = GetLastError();
    if (!started) return outcome_of(start_error, 0);
    while (!request.done) {
        SleepEx(INFINITE, TRUE);
    }
    return outcome_of(request.error, request.count);
}

}  // namespace tovra::hub
