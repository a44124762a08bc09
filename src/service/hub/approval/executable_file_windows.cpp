#include "service/hub/approval/executable_file.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <cwctype>
#include <string>
#include <string_view>

namespace tovra::hub {

namespace {

constexpr std::wstring_view LONG_PATH_PREFIX = L"\\\\?\\";

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\?\C:\...": a file on a drive, not a share, a device or a pipe, nor a path
// relative to a current directory. Only a first sieve: the opened handle decides.
bool names_drive_path(std::wstring_view path)
{
    if (path.starts_with(LONG_PATH_PREFIX)) {
        path.remove_prefix(LONG_PATH_PREFIX.size());
    }
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
}

// Whether a final path ("\\?\C:\...") lies on the drive that the options count as a share.
bool on_drive_counted_as_share(std::wstring_view resolved, const GateOptions& options)
{
    if (!options.drive_counted_as_share || !resolved.starts_with(LONG_PATH_PREFIX)) {
        return false;
    }
    resolved.remove_prefix(LONG_PATH_PREFIX.size());
    return !resolved.empty() && std::towupper(resolved[0]) == static_cast<wchar_t>(*options.drive_counted_as_share);
}

// A final path of a file on a local drive. One on a share names no drive ("\\?\UNC\..."),
// whether the path that opened it named the share, a drive mapped to it or a link to it.
bool names_local_drive(std::wstring_view resolved, const GateOptions& options)
{
    return names_drive_path(resolved) && !on_drive_counted_as_share(resolved, options);
}

// The path that the system resolves the handle to, links followed: "\\?\C:\..." for a file
// on a local drive, "\\?\UNC\..." for one on a share.
boost::system::result<std::wstring, os::Error> final_path(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        const DWORD error = GetLastError();
        if (length == 0) {
            return os::Error{error};
        }
        // Too small a buffer makes the call answer the size it needs, terminator included.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

// A regular file on a local drive: not a directory, device, pipe or console, and not
// reached through a share, whatever links the path went through.
bool is_local_regular_file(HANDLE handle, const GateOptions& options)
{
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    const auto path = final_path(handle);
    return path && names_local_drive(*path, options);
}

}  // namespace

// The service runs as LocalSystem: it opens only files on a local drive, so that a start
// can make it neither authenticate to another machine (a share) nor wait on a device or
// pipe that never ends. Were the path to lead to a pipe after all, its server could
// identify the service but not act as it.
ExecutableFile open_executable(std::string_view path, const GateOptions& options)
{
    if (path.find('\0') != std::string_view::npos) {
        return {};
    }
    const auto wide_path = text::to_wide(path);
    if (!wide_path || !names_drive_path(*wide_path)) {
        return {};
    }
    // Shared for reading only: until the program has been created from it, nobody can
    // write, rename or delete the file whose digest is being taken.
    os::UniqueFileHandle handle(CreateFileW(wide_path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!handle || !is_local_regular_file(handle.get(), options)) {
        return {};
    }
    return handle;
}

std::optional<std::size_t> read_executable(const ExecutableFile& file, std::span<unsigned char> buffer)
{
    DWORD count = 0;
    const BOOL read = ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr);
    if (!read) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

boost::system::result<std::filesystem::path, os::Error> launch_path(const ExecutableFile& file)
{
    if (!file) {
        return os::Error{ERROR_INVALID_HANDLE};
    }
    auto path = final_path(file.get());
    if (!path) {
        return path.error();
    }
    return std::filesystem::path(std::move(*path));
}

}  // namespace tovra::hub
