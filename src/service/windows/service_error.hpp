#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::service {

enum class ServiceErrorKind {
    // A string argument for a service API call held a nul character.
    ArgumentHasNulByte,
    // A Windows API call failed.
    Winapi,
};

// The error value of the service host.
struct ServiceError {
    ServiceErrorKind kind;
    // Names the refused argument (ArgumentHasNulByte only).
    std::string_view label;
    // GetLastError() read right after the failing call (Winapi only).
    std::uint32_t code;
};

ServiceError argument_has_nul_byte(std::string_view label);
ServiceError winapi_error(std::uint32_t code);

// A short category name for a Windows error code; "Uncategorized" for codes outside the table.
std::string_view error_kind_name(std::uint32_t code);

// The diagnostic form: ArgumentHasNulByte("service name") or
// Winapi(Os { code: 1063, kind: Uncategorized, message: "..." }).
std::string render(const ServiceError& error);

}  // namespace tovra::service
