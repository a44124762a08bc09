#include "service/hub/tun_metric/program_search.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <string>

namespace tovra::hub {
namespace {

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

template <class Query>
std::optional<std::filesystem::path> system_directory(Query query)
{
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::optional<std::filesystem::path> own_directory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::vector<std::filesystem::path> fixed_program_directories()
{
    std::vector<std::filesystem::path> directories;
    for (auto directory :
         {own_directory(), system_directory(GetSystemDirectoryW), system_directory(GetWindowsDirectoryW)}) {
        if (directory) {
            directories.push_back(std::move(*directory));
        }
    }
    return directories;
}

std::filesystem::path::string_type path_variable() { return environment_variable(L"PATH").value_or(L""); }

const std::filesystem::path::value_type PATH_LIST_SEPARATOR = L';';

std::filesystem::path program_file_name(std::string_view name)
{
    auto file_name = std::filesystem::path(text::to_wide(name).value_or(std::wstring()));
    file_name += L".exe";
    return file_name;
}

}  // namespace tovra::hub
