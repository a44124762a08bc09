/*
 * Turns a Windows error code into UTF-8 text: the lookup fills a wide buffer, which is converted
 * and then trimmed. A failed lookup or conversion gives a fixed text with the code instead, so
 * callers need no error path.
 */
#include "service/os/error_windows.hpp"
#include "service/text/utf8.hpp"
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <array>

namespace tovra::os {
namespace {

constexpr std::size_t MESSAGE_BUFFER_SIZE = 2048;
// Codes with this bit set are NTSTATUS values, whose texts live in NTDLL's message table.
constexpr std::uint32_t NT_STATUS_BIT = 0x10000000;

}  // namespace

std::string error_message_from(std::uint32_t code, FormatMessageFunction format_message)
{
    // No arguments are passed for a message's inserts, so placeholders such as %1 must stay as
    // they are.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    DWORD lookup_code = code;
    if ((code & NT_STATUS_BIT) != 0) {
        module = GetModuleHandleW(L"NTDLL.DLL");
        if (module != nullptr) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
            // The table is keyed without the marker bit: 0xD0000022 is looked up as 0xC0000022.
            // Without the module, the full code goes to the system's table.
            lookup_code = code & ~NT_STATUS_BIT;
        }
    }
    std::array<wchar_t, MESSAGE_BUFFER_SIZE> buffer{};
    const DWORD length =
        format_message(flags, module, lookup_code, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    // Read before the string building below can change it; it means something only when length is
    // 0.
    const DWORD format_error = GetLastError();
    if (length == 0) {
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(format_error) + ")";
    }
    const auto message = text::to_utf8(std::wstring_view(buffer.data(), length));
    if (!message) {
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
    }
    return std::string(text::trim_trailing_white_space(*message));
}

std::string error_message(std::uint32_t code) { return error_message_from(code, FormatMessageW); }

}  // namespace tovra::os
