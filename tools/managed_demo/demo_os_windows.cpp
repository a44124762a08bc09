/*
 * Windows side of the demo program's system layer. Callers see UTF-8, the system sees UTF-16, and
 * to_utf8 and to_wide convert between them. Handles travel as plain integers: open_handles finds
 * them by probing values, while socket_ports and write_to_handle cast them back. A request to end
 * comes in through a console handler, which calls the function stored by on_request_to_end.
 */
#include "demo_os.hpp"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <csignal>

namespace tovra::demo {
namespace {

// Handle values are multiples of four; a fresh process's handles stay far below this.
constexpr std::uint64_t HIGHEST_PROBED_HANDLE = 0x10000;

std::string to_utf8(std::wstring_view text)
{
    // The conversion call rejects a length of zero, so empty text is answered without it.
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring to_wide(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

void write_all(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const BOOL ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        // A success that wrote nothing also stops the loop, which would otherwise never end.
        // Failures are silent, so write_to_handle does nothing for a value that is not an open
        // handle.
        if (!ok || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace

std::vector<std::string> arguments()
{
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (list == nullptr) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        result.push_back(to_utf8(list[i]));
    }
    // The pointer list and its strings are one block, so a single call frees them, after the
    // strings have been copied.
    LocalFree(list);
    return result;
}

void write_standard_error(std::string_view bytes) { write_all(GetStdHandle(STD_ERROR_HANDLE), bytes); }
void write_standard_output(std::string_view bytes) { write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void write_to_handle(std::uint64_t handle, std::string_view bytes)
{
    write_all(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), bytes);
}

std::optional<std::string> environment_variable(const std::string& name)
{
    const auto wide_name = to_wide(name);
    // Holds the longest value Windows allows, 32767 characters, plus its terminator, so no second
    // call for a larger buffer is needed.
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is also the length of an empty value, so the length alone cannot tell a missing
    // variable.
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    // The returned length leaves out the terminator, so this cuts the buffer to the value itself.
    value.resize(length);
    return to_utf8(value);
}

std::string current_directory()
{
    std::wstring directory(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    directory.resize(length);
    return to_utf8(directory);
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

std::vector<std::uint64_t> open_handles()
{
    std::vector<std::uint64_t> handles;
    // Starts at 4 because 0 is the null handle, and tries 16383 values up to 0xFFFC.
    for (std::uint64_t value = 4; value < HIGHEST_PROBED_HANDLE; value += 4) {
        DWORD flags = 0;
        // The call succeeds just for values that are open handles; the flags it returns are not
        // used.
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            handles.push_back(value);
        }
    }
    return handles;
}

std::vector<unsigned> socket_ports()
{
    std::vector<unsigned> ports;
    WSADATA data{};
    // Winsock must be started before getsockname can work, even for sockets that were inherited.
    // The loop below has no early return, so the matching cleanup is reached.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return ports;
    }
    for (const auto handle : open_handles()) {
        sockaddr_in address{};
        int size = sizeof(address);
        if (getsockname(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            continue;
        }
        if (address.sin_family == AF_INET) {
            ports.push_back(ntohs(address.sin_port));
        }
    }
    WSACleanup();
    return ports;
}

void sleep_milliseconds(unsigned milliseconds) { Sleep(milliseconds); }

// This program again, with "sleep:MS" alone, inheriting its standard handles.
std::uint64_t start_stream_holder(unsigned milliseconds)
{
    std::wstring image(32768, L'\0');
    image.resize(GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size())));
    // The quotes keep a path with spaces together as the first argument, as in "C:\my
    // demo\demo.exe" sleep:5000.
    std::wstring command = L"\"" + image + L"\" sleep:" + std::to_wstring(milliseconds);
    // The child gets a copy of this process's environment, so the variable is removed first to
    // leave the command line as its instructions. The removal lasts in this process too.
    SetEnvironmentVariableW(L"TOVRA_DEMO_COMMANDS", nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    // The command line must be a writable buffer, since CreateProcessW may modify it. TRUE lets
    // the child inherit every inheritable handle, not just the standard ones.
    if (!CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created)) {
        // Zero stands for a failed start.
        return 0;
    }
    // Closing these handles does not end the child; it runs on by itself and the caller knows it
    // by its id.
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return created.dwProcessId;
}

void end_by_signal(int signal) { std::raise(signal); }

namespace {

void (*respond_to_request)() = nullptr;

// Runs on a thread that the system starts for the event.
BOOL WINAPI console_event(DWORD event)
{
    // FALSE passes other events, such as closing the console, to the next handler, in the end the
    // system's default.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    respond_to_request();
    // TRUE marks the event as handled, so the default handler does not end the program once
    // respond has returned.
    return TRUE;
}

}  // namespace

void on_request_to_end(void (*respond)())
{
    // Stored before the handler is registered, because an event can arrive on another thread at
    // once and console_event calls this pointer straight away.
    respond_to_request = respond;
    SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace tovra::demo
