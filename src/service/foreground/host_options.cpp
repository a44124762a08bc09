#include "service/foreground/host_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tovra::service {
namespace {

bool refuse(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return false;
}

// Digits only: std::from_chars alone would take a leading minus sign.
std::optional<std::uint64_t> count_within(std::string_view text, std::uint64_t low, std::uint64_t high)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool read_count_options(std::span<char* const> arguments, std::span<const CountOption> options)
{
    std::vector<std::string_view> given;
    for (std::size_t next = 0; next < arguments.size(); next += 2) {
        const std::string_view name(arguments[next]);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [name](const CountOption& known) { return known.name == name; });
        if (option == options.end()) {
            return refuse("unknown option: " + std::string(name));
        }
        if (std::find(given.begin(), given.end(), name) != given.end()) {
            return refuse(std::string(name) + " given twice");
        }
        given.push_back(name);
        const auto value =
            next + 1 < arguments.size() ? count_within(arguments[next + 1], option->low, option->high) : std::nullopt;
        if (!value) {
            return refuse(std::string(name) + " takes a count from " + std::to_string(option->low) + " to " +
                          std::to_string(option->high) +
                          (next + 1 < arguments.size() ? ", not '" + std::string(arguments[next + 1]) + "'" : ""));
        }
        option->take(*value);
    }
    return true;
}

}  // namespace tovra::service
