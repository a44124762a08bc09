#include "service/windows/service_status.hpp"

#include <atomic>

namespace tovra::service {
namespace {

// The handle is owned by the SCM and needs no closing.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};
std::atomic<DWORD> stop_code{NO_ERROR};

}  // namespace

ServiceOutcome report_status(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD win32_exit_code)
{
    if (state == SERVICE_STOPPED) {
        stop_code.store(win32_exit_code);
    }
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = win32_exit_code;
    const BOOL reported = SetServiceStatus(handle, &status);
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
