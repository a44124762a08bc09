#pragma once

#include <windows.h>

namespace tovra::service {

// The entry point that the dispatcher calls on a thread of its own (the service thread):
// builds the runtime and drives run_service on this thread until it completes. Start
// arguments have no effect.
void WINAPI service_main(DWORD argc, LPWSTR* argv) noexcept;

}  // namespace tovra::service
