#include "service/os/child_process_windows.hpp"

namespace tovra::os {

boost::system::result<CreatedChild, Error> create_child(const std::filesystem::path& image, std::wstring& command,
                                                        HANDLE input, HANDLE output, HANDLE error, DWORD flags)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION created{};
    const BOOL started = CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &created);
    const DWORD start_error = GetLastError();
    if (!started) {
        return Error{start_error};
    }
    return CreatedChild{UniqueHandle(created.hProcess), UniqueHandle(created.hThread)};
}

}  // namespace tovra::os
