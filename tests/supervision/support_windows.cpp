/*
 * Windows side of the test support: it edits this process's environment, watches other processes
 * through a handle and opens a loopback TCP listener whose inheritability the caller picks.
 * ProcessWatch and ListeningSocket take a system handle in the constructor and give it back in the
 * destructor. A listener that cannot be set up aborts the test program, whereas a process that
 * cannot be opened leaves a null handle, which the queries report as not ended and without an exit
 * code.
 */
#include "support.hpp"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

namespace tovra::test {

const bool HASHED_FILE_REFUSES_WRITERS = true;

namespace {

std::wstring to_wide(const std::string& text)
{
    if (text.empty()) return {};
    // The first call has no buffer and returns the length needed; the second fills a string of
    // exactly that size.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

void set_environment(const std::string& name, const std::optional<std::string>& value)
{
    const auto wide_name = to_wide(name);
    const auto wide_value = value ? to_wide(*value) : std::wstring();
    // A null pointer removes the variable, while an empty string keeps it defined with an empty
    // value.
    SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

// The open handle keeps the process object alive after the process ends, so the exit code stays
// readable and the id is not reused meanwhile.
ProcessWatch::ProcessWatch(std::uint64_t id)
    : id_(id),
      handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)))
{
}

ProcessWatch::~ProcessWatch()
{
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool ProcessWatch::ended() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

std::optional<std::uint32_t> ProcessWatch::exit_code() const
{
    // While the process still runs the system gives STILL_ACTIVE (259) here, so the value is an
    // exit code once ended() is true.
    DWORD code = 0;
    if (handle_ == nullptr || !GetExitCodeProcess(handle_, &code)) return std::nullopt;
    return code;
}

ListeningSocket::ListeningSocket(Inheritance inheritance)
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) std::abort();
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket == INVALID_SOCKET) std::abort();
    const DWORD flags = inheritance == Inheritance::none ? 0 : HANDLE_FLAG_INHERIT;
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, flags);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(socket, 1) != 0) {
        std::abort();
    }
    // The address was bound with port 0, which makes the system pick a free port; asking the
    // socket for its name reveals which.
    int size = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) std::abort();
    handle_ = static_cast<std::uint64_t>(socket);
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() { closesocket(static_cast<SOCKET>(handle_)); }

// Windows gives no list of a process's handles that is reliable under Wine.
std::optional<std::vector<std::uint64_t>> inheritable_handles() { return std::nullopt; }

}  // namespace tovra::test
