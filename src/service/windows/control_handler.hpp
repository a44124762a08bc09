#pragma once

#include <windows.h>

namespace tovra::service {

// The SCM's control requests, delivered by the dispatcher. STOP answers NO_ERROR and has
// SERVICE_STOPPED reported right after, which lets the dispatcher return and the process end
// with exit code 0; INTERROGATE answers NO_ERROR and re-reports nothing; every other control
// answers ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace tovra::service
