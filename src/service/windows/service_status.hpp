#pragma once

#include "service/windows/service_error.hpp"

#include <boost/system/result.hpp>

#include <windows.h>

namespace tovra::service {

using ServiceOutcome = boost::system::result<void, ServiceError>;

// Reports a state of this own-process service with its exit code; RUNNING accepts STOP only.
ServiceOutcome report_status(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD win32_exit_code);

// The exit code that the last SERVICE_STOPPED report carried, NO_ERROR before any: NO_ERROR
// after a STOP control, the socket error when the port could not be opened. Kept before the
// report goes out, since the report may let the dispatcher return at once.
DWORD reported_stop_code() noexcept;

// The status handle that the service registered, kept for the control handler, which runs
// on another thread and is registered without a context. Null until it is kept.
void keep_status_handle(SERVICE_STATUS_HANDLE handle) noexcept;
SERVICE_STATUS_HANDLE kept_status_handle() noexcept;

}  // namespace tovra::service
