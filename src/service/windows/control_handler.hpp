#pragma once

#include <windows.h>

namespace tovra::service {

// The SCM's control requests, delivered on the dispatcher thread. STOP reports the service
// stopped and ends the process with exit code 0, and does not return; INTERROGATE answers NO_ERROR and re-reports
// nothing; every other control answers ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace tovra::service
