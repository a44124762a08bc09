/*
 * Compares quote_argument and command_line with texts written out in full; the program path is
 * quoted by the same need as an argument.
 */
#include "service/os/command_line.hpp"

#include <gtest/gtest.h>

namespace tovra::os {
namespace {

TEST(CommandLine, QuotesOnlyWhatNeedsIt)
{
    // A backslash doubles only before a quote, including the closing one that white space brings.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\b"},
        {"a\\\"b", "a\\\\\\\"b"},
        {"trailing\\", "trailing\\"},
        {"trailing space\\", "\"trailing space\\\\\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_argument(argument), quoted) << argument;
    }
    const std::string_view arguments[] = {"-x", "two words"};
    EXPECT_EQ(command_line("C:\\a b\\p.exe", arguments), "\"C:\\a b\\p.exe\" -x \"two words\"");
}

}  // namespace
}  // namespace tovra::os
