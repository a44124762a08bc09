#include "service/hub/program/pipe_reader.hpp"

#include <windows.h>

namespace tovra::hub {
namespace {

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
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        return {PipeRead::Kind::end, 0};
    }
    if (error != ERROR_SUCCESS) {
        return {PipeRead::Kind::error, 0};
    }
    if (count == 0) {
        return {PipeRead::Kind::end, 0};
    }
    return {PipeRead::Kind::data, count};
}

}  // namespace

// The completion routine runs only while this thread waits alertably, so the request
// lives on this stack until it has run.
PipeRead read_pipe(const PipeReader& pipe, std::span<char> buffer)
{
    ReadRequest request;
    const BOOL started =
        ReadFileEx(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &request.overlapped, on_read_done);
    const DWORD start_error = GetLastError();
    if (!started) {
        return outcome_of(start_error, 0);
    }
    while (!request.done) {
        SleepEx(INFINITE, TRUE);
    }
    return outcome_of(request.error, request.count);
}

}  // namespace tovra::hub
