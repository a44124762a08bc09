#include "service/hub/approval/executable_file.hpp"
#include "service/os/unique_handle_windows.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::hub {

// The file, shared for reading only, and every folder on its way below the drive's root,
// none of which can then be renamed or deleted: its final path leads to it while it is held.
struct ExecutableFile::Held {
    os::UniqueFileHandle file;
    std::vector<os::UniqueFileHandle> folders;
    std::wstring path;
};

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

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = GetFileInformationByHandle(handle, &information);
    if (!read) {
        return std::nullopt;
    }
    return information;
}

// Not a directory, device, pipe or console.
bool is_regular_file(HANDLE handle)
{
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    const auto information = information_of(handle);
    return information && !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes and, for a reparse point, its tag.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes_of(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO attributes{};
    const BOOL read = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &attributes, sizeof(attributes));
    if (!read) {
        return std::nullopt;
    }
    return attributes;
}

// A symbolic link, a junction or a mount point: a name that leads to another file. Other
// reparse points (a file kept in the cloud, say) are the file itself.
bool is_link(const FILE_ATTRIBUTE_TAG_INFO& attributes)
{
    return (attributes.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(attributes.ReparseTag);
}

// A folder of the file's final path, held so that it can be neither renamed nor deleted:
// traversal is an access that share modes govern, which reading attributes alone is not.
// Opened as it is, not where a link would lead: a final path goes through no link, so a
// folder that is one now was put in the place of the one that the path named.
os::UniqueFileHandle hold_folder(const std::wstring& folder)
{
    os::UniqueFileHandle handle(CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return {};
    }
    const auto attributes = attributes_of(handle.get());
    if (!attributes || !(attributes->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(*attributes)) {
        return {};
    }
    return handle;
}

// Every folder of a final path ("\\?\C:\a\b\file": "\\?\C:\a", then "\\?\C:\a\b"), from the one
// below the drive's root (which cannot be renamed) down. Once a folder is held, the name of
// the next one in it leads to the same folder for as long as that one is held too.
std::optional<std::vector<os::UniqueFileHandle>> hold_folders_of(std::wstring_view resolved)
{
    constexpr std::size_t ROOT_SIZE = LONG_PATH_PREFIX.size() + 3;
    std::vector<os::UniqueFileHandle> folders;
    for (auto end = resolved.find(L'\\', ROOT_SIZE); end != std::wstring_view::npos;
         end = resolved.find(L'\\', end + 1)) {
        auto folder = hold_folder(std::wstring(resolved.substr(0, end)));
        if (!folder) {
            return std::nullopt;
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second)
{
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Whether `path` leads to the file open as `handle`. A folder on the way may have been renamed
// after the file was opened and before it was held (and Wine then still answers the path
// that the file had): the path is trusted only once it is seen to lead to the file with
// every folder held.
bool leads_to(const std::wstring& path, HANDLE handle)
{
    const os::UniqueFileHandle other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!other) {
        return false;
    }
    const auto expected = information_of(handle);
    const auto found = information_of(other.get());
    return expected && found && same_file(*expected, *found);
}

}  // namespace

ExecutableFile::ExecutableFile() noexcept = default;
ExecutableFile::ExecutableFile(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
ExecutableFile::ExecutableFile(ExecutableFile&&) noexcept = default;
ExecutableFile& ExecutableFile::operator=(ExecutableFile&&) noexcept = default;
ExecutableFile::~ExecutableFile() = default;

// The service runs as LocalSystem: it opens only files on a local drive, so that a start
// can make it neither authenticate to another machine (a share) nor wait on a device or
// pipe that never ends. Were the path to lead to a pipe after all, its server could
// identify the service but not act as it. A file whose folders cannot all be held (one the
// service may not traverse, or one another program holds for deleting) is not opened either.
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
    if (!handle || !is_regular_file(handle.get())) {
        return {};
    }
    // Whatever links the path went through, the file is where its final path says.
    auto resolved = final_path(handle.get());
    if (!resolved || !names_local_drive(*resolved, options)) {
        return {};
    }
    auto folders = hold_folders_of(*resolved);
    if (!folders || !leads_to(*resolved, handle.get())) {
        return {};
    }
    return ExecutableFile(std::make_unique<ExecutableFile::Held>(
        ExecutableFile::Held{std::move(handle), std::move(*folders), std::move(*resolved)}));
}

std::optional<std::size_t> read_executable(const ExecutableFile& file, std::span<unsigned char> buffer)
{
    DWORD count = 0;
    const BOOL read =
        ReadFile(file.held().file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr);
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
    return std::filesystem::path(file.held().path);
}

}  // namespace tovra::hub
