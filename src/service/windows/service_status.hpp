#pragma once

#include "service/windows/service_error.hpp"

#include <boost/system/result.hpp>

#include <windows.h>

namespace tovra::service {

using ServiceOutcome = boost::system::result<void, ServiceError>;

// One status of this own-process service as the SCM is told it.
struct ServiceReport {
    DWORD state;
    DWORD checkpoint = 0;
    DWORD wait_hint = 0;  // milliseconds
    DWORD exit_code = NO_ERROR;

    bool operator==(const ServiceReport&) const = default;
};

// Reports `report`; RUNNING accepts STOP only, the other states no control.
ServiceOutcome report_status(SERVICE_STATUS_HANDLE handle, const ServiceReport& report);

// The exit code that the last SERVICE_STOPPED report carried, NO_ERROR before any: NO_ERROR
// after a STOP control, the socket error when the port could not be opened. Kept before the
// report goes out, since the report may let the dispatcher return at once.
DWORD reported_stop_code() noexcept;

// The status handle that the service registered, kept for the control handler, which runs
// on another thread and is registered without a context. Null until it is kept.
void keep_status_handle(SERVICE_STATUS_HANDLE handle) noexcept;
SERVICE_STATUS_HANDLE kept_status_handle() noexcept;

}  // namespace tovra::service
