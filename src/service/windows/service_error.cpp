/*
 * Builds the service host's error values and renders them as one line of diagnostic text. An error
 * carries only a kind with its label or code; the category name and the system's message are
 * looked up when render is called.
 */
#include "service/windows/service_error.hpp"

#include "service/os/error.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace tovra::service {
namespace {

struct KindName {
    std::uint32_t code;
    std::string_view name;
};

// The Windows error codes the service host can plausibly meet, by category.
constexpr std::array KIND_NAMES{
    KindName{2, "NotFound"},               // ERROR_FILE_NOT_FOUND
    KindName{3, "NotFound"},               // ERROR_PATH_NOT_FOUND
    KindName{1060, "NotFound"},            // ERROR_SERVICE_DOES_NOT_EXIST
    KindName{5, "PermissionDenied"},       // ERROR_ACCESS_DENIED
    KindName{8, "OutOfMemory"},            // ERROR_NOT_ENOUGH_MEMORY
    KindName{14, "OutOfMemory"},           // ERROR_OUTOFMEMORY
    KindName{6, "InvalidInput"},           // ERROR_INVALID_HANDLE
    KindName{87, "InvalidInput"},          // ERROR_INVALID_PARAMETER
    KindName{123, "InvalidInput"},         // ERROR_INVALID_NAME
    KindName{80, "AlreadyExists"},         // ERROR_FILE_EXISTS
    KindName{183, "AlreadyExists"},        // ERROR_ALREADY_EXISTS
    KindName{109, "BrokenPipe"},           // ERROR_BROKEN_PIPE
    KindName{232, "BrokenPipe"},           // ERROR_NO_DATA
    KindName{50, "Unsupported"},           // ERROR_NOT_SUPPORTED
    KindName{120, "Unsupported"},          // ERROR_CALL_NOT_IMPLEMENTED
    KindName{121, "TimedOut"},             // ERROR_SEM_TIMEOUT
    KindName{258, "TimedOut"},             // WAIT_TIMEOUT
    KindName{1460, "TimedOut"},            // ERROR_TIMEOUT
    KindName{10048, "AddrInUse"},          // WSAEADDRINUSE
    KindName{10049, "AddrNotAvailable"},   // WSAEADDRNOTAVAIL
    KindName{10053, "ConnectionAborted"},  // WSAECONNABORTED
    KindName{10054, "ConnectionReset"},    // WSAECONNRESET
    KindName{10061, "ConnectionRefused"},  // WSAECONNREFUSED
};

// The message as a double-quoted literal, so that a quote or a line break inside it cannot
// be mistaken for the end of the rendering.
std::string quoted(std::string_view text)
{
    // Bytes are copied one by one, so UTF-8 sequences pass through unchanged; only ASCII
    // characters are ever escaped.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there, compare below 0x20 and be escaped as control characters.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    std::array<char, 8> escaped{};
                    std::snprintf(escaped.data(), escaped.size(), "\\u{%x}", static_cast<unsigned>(c));
                    out += escaped.data();
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// The label is kept as a view, not copied, so its text must outlive the error; a string literal
// does.
ServiceError argument_has_nul_byte(std::string_view label)
{
    return ServiceError{ServiceErrorKind::ArgumentHasNulByte, label, 0};
}

// Takes the code as an argument instead of reading GetLastError() here, so that the caller can
// save it before another call changes it.
ServiceError winapi_error(std::uint32_t code) { return ServiceError{ServiceErrorKind::Winapi, {}, code}; }

std::string_view error_kind_name(std::uint32_t code)
{
    // The table is grouped by category, not sorted by code, so it is searched from the front.
    for (const auto& entry : KIND_NAMES) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "Uncategorized";
}

// Code 5 renders as Winapi(Os { code: 5, kind: PermissionDenied, message: "..." }), with the
// system's message, quoted, in place of the dots.
std::string render(const ServiceError& error)
{
    if (error.kind == ServiceErrorKind::ArgumentHasNulByte) {
        return "ArgumentHasNulByte(" + quoted(error.label) + ")";
    }
    std::string text = "Winapi(Os { code: ";
    text += std::to_string(error.code);
    text += ", kind: ";
    text += error_kind_name(error.code);
    text += ", message: ";
    text += quoted(os::error_message(error.code));
    text += " })";
    return text;
}

}  // namespace tovra::service
