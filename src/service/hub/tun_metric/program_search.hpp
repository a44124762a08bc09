#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tovra::hub {

// Where a program named without a directory is looked for, in order: the directory of
// the helper's own executable first, then the system's places and the absolute PATH entries.
std::vector<std::filesystem::path> program_search_path();

// The system's part of that search: the directories before PATH, PATH itself (empty when it
// is not set), and what separates its entries.
std::vector<std::filesystem::path> fixed_program_directories();
std::filesystem::path::string_type path_variable();
extern const std::filesystem::path::value_type PATH_LIST_SEPARATOR;

// The file name of a program on this system ("name.exe" on Windows).
std::filesystem::path program_file_name(std::string_view name);

}  // namespace tovra::hub
