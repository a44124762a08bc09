#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tovra::service {

// The most connection threads a host may be asked for.
inline constexpr std::uint64_t MAX_CONNECTION_THREADS = 256;

// An option `--name N` of a host used for development and tests, N a decimal count from
// `low` to `high`.
struct CountOption {
    std::string_view name;
    std::uint64_t low;
    std::uint64_t high;
    std::function<void(std::uint64_t)> take;
};

// Reads `arguments` as options of `options`, each given at most once. On anything else (an
// unknown option, a missing value, a value that is not such a count) it writes one line that
// names the argument to standard error and returns false; the host then exits with 2.
bool read_count_options(std::span<char* const> arguments, std::span<const CountOption> options);

}  // namespace tovra::service
