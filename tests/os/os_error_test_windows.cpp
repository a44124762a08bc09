#include "service/os/error_windows.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string_view>
#include <vector>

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

// What one lookup handed to FormatMessageW.
struct Lookup {
    DWORD flags;
    LPCVOID module;
    DWORD code;
};

std::vector<Lookup> recorded_lookups;

// Records the lookup and answers as FormatMessageW does, its text ending in a line break.
DWORD WINAPI recording_format_message(DWORD flags, LPCVOID module, DWORD code, DWORD, LPWSTR buffer, DWORD size,
                                      va_list*)
{
    recorded_lookups.push_back({flags, module, code});
    constexpr std::wstring_view text = L"recorded text\r\n";
    if (size < text.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// Wine's NTDLL has no message table, so where a marked code's text is looked for is seen
// in what is asked of FormatMessageW, not in the text it gives.
TEST(OsErrorText, MarkedCodesAreLookedUpInNtdllWithoutTheMarkOthersInTheSystem)
{
    const HMODULE ntdll = GetModuleHandleW(L"NTDLL.DLL");
    ASSERT_NE(ntdll, nullptr);
    struct Case {
        std::uint32_t code;
        LPCVOID module;
        DWORD lookup_code;
    };
    const Case cases[] = {
        // STATUS_OBJECT_NAME_NOT_FOUND, marked.
        {0x10000000 | 0xC0000034, ntdll, 0xC0000034},
        // STATUS_ACCESS_VIOLATION, marked.
        {0x10000000 | 0xC0000005, ntdll, 0xC0000005},
        {ERROR_ACCESS_DENIED, nullptr, ERROR_ACCESS_DENIED},
        {0xC0000005, nullptr, 0xC0000005},
    };
    for (const auto& [code, module, lookup_code] : cases) {
        recorded_lookups.clear();
        EXPECT_EQ(error_message_from(code, recording_format_message), "recorded text") << code;
        ASSERT_EQ(recorded_lookups.size(), 1u) << code;
        const auto& lookup = recorded_lookups.front();
        EXPECT_EQ(lookup.module, module) << code;
        EXPECT_EQ(lookup.code, lookup_code) << code;
        EXPECT_EQ((lookup.flags & FORMAT_MESSAGE_FROM_HMODULE) != 0, module != nullptr) << code;
        // A message's inserts would otherwise be read from arguments that are not there.
        EXPECT_NE(lookup.flags & FORMAT_MESSAGE_IGNORE_INSERTS, 0u) << code;
        // Neither flag would make FormatMessageW read the module argument as the text itself.
        EXPECT_NE(lookup.flags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE), 0u) << code;
    }
}

TEST(OsErrorText, CodeWithoutMessageSaysWhyThereIsNone)
{
    constexpr std::uint32_t code = 0x0ABCDEF;
    EXPECT_EQ(error_text(code), "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                                    std::to_string(MESSAGE_NOT_FOUND) + ") (os error " + std::to_string(code) + ")");
}

}  // namespace
}  // namespace tovra::os
