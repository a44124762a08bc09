#include "service/os/error.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace tovra::os {
namespace {

// What FormatMessageW answers when it has no text for a code.
constexpr DWORD MESSAGE_NOT_FOUND = ERROR_MR_MID_NOT_FOUND;

TEST(OsErrorText, SystemMessageWithoutTrailingWhiteSpaceThenTheCode)
{
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT};
    for (const auto code : codes) {
        const auto message = error_message(code);
        ASSERT_FALSE(message.empty()) << code;
        EXPECT_FALSE(message.starts_with("OS Error")) << message;
        EXPECT_NE(message.back(), '\n') << code;
        EXPECT_NE(message.back(), ' ') << code;
        EXPECT_EQ(error_text(code), message + " (os error " + std::to_string(code) + ")");
    }
}

TEST(OsErrorText, NtStatusCodesAreLookedUpInNtdll)
{
    // STATUS_OBJECT_NAME_NOT_FOUND with the bit that marks an NTSTATUS value.
    constexpr std::uint32_t code = 0x10000000 | 0xC0000034;
    const auto message = error_message(code);
    // Windows' NTDLL holds this text; Wine's has no message table, and the lookup there
    // fails as for any code without a message.
    const auto without_table = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                               std::to_string(MESSAGE_NOT_FOUND) + ")";
    EXPECT_TRUE(message == without_table || message == "Object Name not found.") << message;
    EXPECT_EQ(error_text(code), message + " (os error " + std::to_string(code) + ")");
}

TEST(OsErrorText, CodeWithoutMessageSaysWhyThereIsNone)
{
    constexpr std::uint32_t code = 0x0ABCDEF;
    EXPECT_EQ(error_text(code), "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                                    std::to_string(MESSAGE_NOT_FOUND) + ") (os error " + std::to_string(code) + ")");
}

}  // namespace
}  // namespace tovra::os
