/*
 * Sends status reports to the SCM and keeps two process-wide values, the registered status handle
 * and the last stop code. Both are atomic because the service thread, the control handler's thread
 * and the main thread share them without a lock.
 */
#include "service/windows/service_status.hpp"

#include <atomic>

namespace tovra::service {
namespace {

// The handle is owned by the SCM and needs no closing.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};
std::atomic<DWORD> stop_code{NO_ERROR};

}  // namespace

ServiceOutcome report_status(SERVICE_STATUS_HANDLE handle, const ServiceReport& report)
{
    if (report.state == SERVICE_STOPPED) {
        stop_code.store(report.exit_code);
    }
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = report.state;
    status.dwControlsAccepted = report.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = report.exit_code;
    status.dwCheckPoint = report.checkpoint;
    status.dwWaitHint = report.wait_hint;
    const BOOL reported = SetServiceStatus(handle, &status);
    // Read before anything else can overwrite this thread's last error; the value is used only
    // when the report failed.
    const DWORD error = GetLastError();
    if (!reported) {
        return ServiceOutcome(boost::system::in_place_error, winapi_error(error));
    }
    return {};
}

DWORD reported_stop_code() noexcept { return stop_code.load(); }

void keep_status_handle(SERVICE_STATUS_HANDLE handle) noexcept { status_handle.store(handle); }

SERVICE_STATUS_HANDLE kept_status_handle() noexcept { return status_handle.load(); }

}  // namespace tovra::service
