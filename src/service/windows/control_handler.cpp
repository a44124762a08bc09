#include "service/windows/control_handler.hpp"

#include "service/windows/service_status.hpp"

#include <system_error>
#include <thread>

namespace tovra::service {
namespace {

// A failed report is not retried: the SCM goes on showing RUNNING, which is still true, and a
// later STOP reports again.
void report_stopped(SERVICE_STATUS_HANDLE handle) noexcept { report_status(handle, {.state = SERVICE_STOPPED}); }

}  // namespace

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
        case SERVICE_CONTROL_STOP:
            // SERVICE_STOPPED is reported because a service process that ends without it has
            // failed in the SCM's eyes, which would restart it through its failure actions. A
            // stop in the moment between registration and the kept handle goes unreported.
            //
            // The report goes out from a thread of its own so that it comes after this return:
            // it lets the dispatcher return, and the main thread then ends the process, while
            // the answer to this STOP is written only once the handler has returned. Wine runs
            // the handler on a thread apart from the main one; reported from here, the process
            // ended before the answer in about one stop in three, and ControlService failed
            // with ERROR_BROKEN_PIPE. Race accepted: the answer is still lost if the
            // dispatcher's thread stalls between this return and its write for longer than
            // the new thread takes to start and report, a round trip to the SCM. On Windows the
            // dispatcher answers on the main thread, before it can return.
            if (const SERVICE_STATUS_HANDLE handle = kept_status_handle()) {
                try {
                    std::thread(report_stopped, handle).detach();
                } catch (const std::system_error&) {
                    // No thread to be had: stopped all the same, at the risk of the answer.
                    report_stopped(handle);
                }
            }
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

}  // namespace tovra::service
