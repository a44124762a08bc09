/*
 * Pins the POSIX error texts: the bare message, and the message followed by the decimal errno
 * value.
 */
#include "service/os/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovra::os {
namespace {

TEST(OsErrorText, StrerrorTextThenTheCode)
{
    EXPECT_EQ(error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(error_message(ENOEXEC), "Exec format error");
}

}  // namespace
}  // namespace tovra::os
