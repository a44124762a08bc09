/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion functions, with two calls
 * each way: the first measures the result, the second fills a string of exactly that size. The
 * flags make malformed input fail instead of being replaced, and a failed call comes back as
 * nullopt.
 */
#include "service/text/wide_text_windows.hpp"

#include <windows.h>

#include <climits>

namespace tovra::text {

std::optional<std::wstring> to_wide(std::string_view utf8)
{
    // Windows fails on a source length of 0, so without this branch empty text would look invalid.
    if (utf8.empty()) {
        return std::wstring();
    }
    // Both APIs take lengths as int, where -1 means nul-terminated; a larger size must not reach
    // the cast.
    if (utf8.size() > INT_MAX) {
        return std::nullopt;
    }
    const int source_size = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), source_size, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), source_size, wide.data(), size);
    if (written != size) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> to_utf8(std::wstring_view utf16)
{
    if (utf16.empty()) {
        return std::string();
    }
    if (utf16.size() > INT_MAX) {
        return std::nullopt;
    }
    const int source_size = static_cast<int>(utf16.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), source_size, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), source_size, utf8.data(), size,
                                            nullptr, nullptr);
    if (written != size) {
        return std::nullopt;
    }
    return utf8;
}

}  // namespace tovra::text
