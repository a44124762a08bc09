#include "service/hub/tun_metric/program_search.hpp"

#include <string_view>

namespace tovra::hub {

std::vector<std::filesystem::path> program_search_path()
{
    auto directories = fixed_program_directories();
    const auto path = path_variable();
    std::basic_string_view<std::filesystem::path::value_type> entries(path);
    while (!entries.empty()) {
        const auto separator = entries.find(PATH_LIST_SEPARATOR);
        const auto entry = entries.substr(0, separator);
        // An empty or relative entry names the working directory or a folder under it, and a
        // service's working directory is no place whose programs it should run. On Windows a
        // path without its drive ("\bin") or without its root ("C:bin") is relative too; GCC's
        // std::filesystem for Windows counts only a path from a drive's root ("C:\...") as
        // absolute, so shares ("\\server\...") and device paths are left out as well.
        if (std::filesystem::path(entry).is_absolute()) {
            directories.emplace_back(entry);
        }
        entries.remove_prefix(separator == entries.npos ? entries.size() : separator + 1);
    }
    return directories;
}

}  // namespace tovra::hub
