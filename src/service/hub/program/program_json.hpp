#pragma once

#include "service/hub/program/program_status.hpp"

#include <string>

namespace tovra::hub {

// A program as GET /status shows it, compact JSON with its members in this order: pid,
// started and state; and once it has ended, ended, exit_code (or signal) and, when stopped,
// forced.
std::string program_json(const ProgramStatus& program);

}  // namespace tovra::hub
