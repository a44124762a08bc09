#pragma once

#include <cstddef>

#include <windows.h>

namespace tovra::service {

// The entry point that the dispatcher calls on a thread of its own (the service thread):
// builds the runtime and drives run_service on this thread until it completes. Start
// arguments have no effect.
void WINAPI service_main(DWORD argc, LPWSTR* argv) noexcept;

// One connection thread per logical processor, and one when the system reports none.
std::size_t connection_thread_count(DWORD reported_processors);

}  // namespace tovra::service
