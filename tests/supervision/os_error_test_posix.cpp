/*
 * Pins the POSIX error texts: os_error_text puts the code in parentheses after the strerror text,
 * while os_error_message gives the text alone.
 */
#include "service/hub/supervision/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovra::hub {
namespace {

TEST(OsErrorText, StrerrorTextThenTheCode)
{
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_message(ENOEXEC), "Exec format error");
}

}  // namespace
}  // namespace tovra::hub
