#include "service/host.hpp"
#include "service/windows/service_error.hpp"
#include "service/windows/service_main.hpp"
#include "service/windows/service_name.hpp"
#include "service/windows/service_status.hpp"

#include <array>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace tovra::service {
namespace {

boost::system::result<void, ServiceError> dispatch_service()
{
    auto name = service_name_argument(SERVICE_NAME);
    if (!name) {
        return {boost::system::in_place_error, name.error()};
    }
    std::array<SERVICE_TABLE_ENTRYW, 2> table{{{name->data(), service_main}, {nullptr, nullptr}}};
    // Returns only when the SCM regards every service of this process as stopped; meanwhile
    // this thread delivers the control requests.
    const BOOL dispatched = StartServiceCtrlDispatcherW(table.data());
    const DWORD error = GetLastError();
    if (!dispatched) {
        return {boost::system::in_place_error, winapi_error(error)};
    }
    return {};
}

}  // namespace

// The service reads no arguments: everything it does is a constant of the program.
int run_host(int, char**) noexcept
{
    // mingw's runtime writes the standard streams in text mode, turning each line feed into
    // a carriage return and a line feed; the helper's lines end with a line feed alone.
    _setmode(_fileno(stderr), _O_BINARY);
    const auto dispatched = dispatch_service();
    if (!dispatched) {
        const std::string line = "Error: " + render(dispatched.error()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    // The dispatcher has returned because the service reported itself stopped: after a STOP
    // control, or because it could not open its port, which ends the process with 1.
    const UINT exit_code = reported_stop_code() == NO_ERROR ? 0 : 1;
    // The service thread and the connection workers are still running, and nothing tells
    // them to stop. Returning would run static destructors and atexit functions under them,
    // and ExitProcess the DLLs' detach routines after ending them, which can wait forever for
    // a lock that one of them held. TerminateProcess runs none of it: requests in progress go
    // unanswered and a managed program keeps running.
    TerminateProcess(GetCurrentProcess(), exit_code);
    // Not reached: TerminateProcess does not return to a process that ends itself.
    return static_cast<int>(exit_code);
}

}  // namespace tovra::service
