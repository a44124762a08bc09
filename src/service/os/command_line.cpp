/*
 * Joins a program and its arguments into one Windows command line. Backslashes are literal there
 * unless a double quote follows, so quote_argument copies them as they come and adds more only on
 * meeting a quote.
 */
#include "service/os/command_line.hpp"

namespace tovra::os {

std::string quote_argument(std::string_view argument)
{
    const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    std::string text;
    text.reserve(argument.size() + 2);
    if (quoted) {
        text += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                // The run is already copied once, so this doubles it and escapes the quote: a\"b
                // becomes a\\\"b.
                text.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        text += c;
    }
    if (quoted) {
        // An unquoted argument has no closing quote after its last backslashes, so they stay
        // single.
        text.append(backslashes, '\\');
        text += '"';
    }
    return text;
}

std::string command_line(std::string_view program, std::span<const std::string_view> arguments)
{
    std::string text = "\"";
    text += program;
    text += '"';
    for (const auto argument : arguments) {
        text += ' ';
        text += quote_argument(argument);
    }
    return text;
}

}  // namespace tovra::os
