#include "service/hub/supervision/executable_file.hpp"
#include "service/hub/supervision/unique_handle_windows.hpp"
#include "service/hub/supervision/wide_text_windows.hpp"

#include <windows.h>

#include <string>

namespace tovra::hub {

struct ExecutableFileNative {
    UniqueFileHandle handle;
};

void destroy_native(ExecutableFileNative* file) noexcept { delete file; }

ExecutableFile open_executable(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos) return {};
    const auto wide_path = to_wide(path);
    if (!wide_path) return {};
    // Shared for reading only: until the program has been created from it, nobody can
    // write, rename or delete the file whose digest is being taken.
    UniqueFileHandle handle(
        CreateFileW(wide_path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return {};
    return ExecutableFile(std::make_unique<ExecutableFileNative>(ExecutableFileNative{std::move(handle)}));
}

std::optional<std::size_t> read_executable(const ExecutableFile& file, std::span<unsigned char> buffer)
{
    DWORD count = 0;
    const BOOL read = ReadFile(file.get().handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr);
    if (!read) return std::nullopt;
    return static_cast<std::size_t>(count);
}

boost::system::result<std::filesystem::path, OsError> launch_path(const ExecutableFile& file)
{
    if (!file) return OsError{ERROR_INVALID_HANDLE};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file.get().handle.get(), path.data(),
                                                       static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        const DWORD error = GetLastError();
        if (length == 0) return OsError{error};
        // Too small a buffer makes the call answer the size it needs, terminator included.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(length);
    }
}

}  // namespace tovra::hub
