// Boost's assertions in the fuzz build, which defines BOOST_ENABLE_ASSERT_HANDLER: a failed
// one reports itself and ends the run as assert would, except for one that is wrong.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Boost.Beast 1.81's chunked-body parser asserts that it has at least 5 bytes when it
// resumes after the last chunk's size line, yet 4 are possible: "0\r\n" followed by a
// lone "\r" in a later read. The code after the assertion asks for more bytes, as it must,
// and release builds compile the assertion out.
bool is_known_wrong(std::string_view expression, std::string_view file)
{
    return expression == "n >= 5" && file.ends_with("boost/beast/http/impl/basic_parser.ipp");
}

}  // namespace

namespace boost {

void assertion_failed_msg(char const* expression, char const* message, char const* function, char const* file,
                          long line)
{
    if (is_known_wrong(expression, file)) {
        return;
    }
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed%s%s\n", file, line, function, expression,
                 message ? ": " : "", message ? message : "");
    std::abort();
}

void assertion_failed(char const* expression, char const* function, char const* file, long line)
{
    assertion_failed_msg(expression, nullptr, function, file, line);
}

}  // namespace boost
