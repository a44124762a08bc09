#include "service/windows/control_handler.hpp"

namespace tovra::service {

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // The stop is the end of the process: the SCM learns of it from the exit, requests in
        // progress die with their connections, and a managed program is left running.
        ExitProcess(0);
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

}  // namespace tovra::service
