#include "service/windows/control_handler.hpp"

#include "service/windows/service_status.hpp"

namespace tovra::service {

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
        case SERVICE_CONTROL_STOP:
            // Reported first: a service process that ends without reporting SERVICE_STOPPED has
            // failed in the SCM's eyes, which would restart it through its failure actions. A
            // stop in the moment between registration and the kept handle goes unreported.
            // Then the stop is the end of the process: requests in progress die with their
            // connections, and a managed program is left running. The dispatcher cannot return
            // first: this handler runs on its thread.
            if (const SERVICE_STATUS_HANDLE handle = kept_status_handle()) {
                report_status(handle, SERVICE_STOPPED, NO_ERROR);
            }
            ExitProcess(0);
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

}  // namespace tovra::service
