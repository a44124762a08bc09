#pragma once

#include "service/hub/program/program_status.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::hub {

// "2026-12-15T12:00:00.123Z": UTC, to the millisecond.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// The body of GET /status, compact JSON with its members in this order:
// {"version":"1.0.0","program":null}, or with the program's pid, started and state; and once
// it has ended, ended, exit_code (or signal) and, when stopped, forced.
std::string status_json(std::string_view version, const std::optional<ProgramStatus>& program);

}  // namespace tovra::hub
