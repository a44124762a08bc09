#pragma once

#include "service/hub/program/program_json.hpp"
#include "service/hub/program/program_status.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovra::hub {

// The body of GET /status, compact JSON: {"version":"1.0.0","program":null}, or with the
// program as program_json shows it.
std::string status_json(std::string_view version, const std::optional<ProgramStatus>& program);

}  // namespace tovra::hub
