#pragma once

#include "service/os/error.hpp"

#include <boost/system/result.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::hub {

struct ProgramOutput {
    std::string standard_output;
    std::string standard_error;
    std::uint32_t exit_code;
};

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

// Runs the program without a window, with the null device as input, and collects all it
// writes to its standard output and standard error until it ends. It inherits no handle of
// the service's but its three standard streams.
boost::system::result<ProgramOutput, os::Error> run_hidden_program(const std::filesystem::path& program,
                                                                   std::span<const std::string_view> arguments);

// Blocks the calling thread for the duration, as precisely as the system allows.
void wait_for(std::chrono::milliseconds duration);

}  // namespace tovra::hub
