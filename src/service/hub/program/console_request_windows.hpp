#pragma once

#include <windows.h>

namespace tovra::hub {

// Before the first program is created: the helper leaves any console it was started with
// (the test host under ctest has one; the service has none), so that each program gets a
// console of its own, and ignores every console event from then on. Once per process.
void leave_own_console() noexcept;

// Sends Ctrl+C to the console of the process `pid`, the one request to end that a console
// program can handle. False when the program has no console to attach to.
bool send_ctrl_c_to_console_of(DWORD pid) noexcept;

}  // namespace tovra::hub
