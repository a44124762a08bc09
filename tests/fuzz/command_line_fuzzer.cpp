// The Windows command line of a managed program or of PowerShell: the program and any
// arguments, quoted, must come back as they were when the command line is split as
// CommandLineToArgvW documents it.
#include "harness_check.hpp"

#include "service/os/command_line.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace tovra::fuzz {
namespace {

constexpr std::size_t MAX_ARGUMENTS = 8;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits a command line by the documented rules of CommandLineToArgvW. The first argument
// is the program name: double quotes only switch quoting on and off in it, and a space or a
// tab outside quotes ends it. In the arguments after it, spaces and tabs outside quotes
// separate; 2n backslashes before a double quote give n backslashes and the quote switches
// quoting, 2n+1 give n backslashes and a literal quote; backslashes before anything else
// are literal; inside quotes, two double quotes give one literal quote; a line that ends
// inside quotes ends its last argument.
HARNESS std::vector<std::string> split_command_line(std::string_view line)
{
    std::vector<std::string> arguments(1);
    std::size_t i = 0;
    for (bool quoted = false; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else {
            arguments.back() += line[i];
        }
    }
    for (;;) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            return arguments;
        }
        std::string& argument = arguments.emplace_back();
        for (bool quoted = false; i < line.size() && (quoted || !is_blank(line[i]));) {
            if (line[i] == '\\') {
                const auto run = line.find_first_not_of('\\', i);
                const auto count = (run == std::string_view::npos ? line.size() : run) - i;
                i += count;
                if (i < line.size() && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(count, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += line[i++];
            }
        }
    }
}

}  // namespace
}  // namespace tovra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovra;
    FuzzedDataProvider provider(data, size);
    const auto program = provider.ConsumeRandomLengthString(260);
    std::vector<std::string> arguments;
    while (provider.remaining_bytes() > 0 && arguments.size() < fuzz::MAX_ARGUMENTS) {
        arguments.push_back(provider.ConsumeRandomLengthString(1024));
    }
    // A Windows file name holds no double quote, and no command line holds a NUL: the
    // launcher refuses such an argument before it quotes.
    if (program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
        return -1;
    }
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            return -1;
        }
    }

    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const auto line = os::command_line(program, views);
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    support::require(fuzz::split_command_line(line) == expected, "every argument comes back as it was quoted");
    return 0;
}
