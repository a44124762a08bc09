#include "service/hub/tun_metric/program_search.hpp"

#include <cstdlib>
#include <system_error>

namespace tovra::hub {

std::vector<std::filesystem::path> fixed_program_directories()
{
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return {own.parent_path()};
}

std::filesystem::path::string_type path_variable()
{
    const char* path = std::getenv("PATH");
    return path == nullptr ? "" : path;
}

const std::filesystem::path::value_type PATH_LIST_SEPARATOR = ':';

std::filesystem::path program_file_name(std::string_view name) { return std::filesystem::path(name); }

}  // namespace tovra::hub
