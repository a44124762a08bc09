#include "service/hub/http/control_server.hpp"
#include "service/windows/control_handler.hpp"
#include "service/windows/service_main.hpp"
#include "service/windows/service_name.hpp"

namespace tovra::service {
namespace {

using ServiceOutcome = boost::system::result<void, ServiceError>;

ServiceOutcome failed(ServiceError error) { return ServiceOutcome(boost::system::in_place_error, error); }

ServiceOutcome report_running(SERVICE_STATUS_HANDLE status_handle)
{
    SERVICE_STATUS running{};
    running.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    running.dwCurrentState = SERVICE_RUNNING;
    running.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    running.dwWin32ExitCode = NO_ERROR;
    const BOOL reported = SetServiceStatus(status_handle, &running);
    const DWORD error = GetLastError();
    if (!reported) {
        return failed(winapi_error(error));
    }
    return {};
}

}  // namespace

boost::asio::awaitable<ServiceOutcome> run_service(boost::asio::thread_pool::executor_type workers)
{
    const auto name = service_name_argument(SERVICE_NAME);
    if (!name) {
        co_return failed(name.error());
    }
    // The status handle is owned by the SCM and needs no closing.
    const SERVICE_STATUS_HANDLE status_handle = RegisterServiceCtrlHandlerExW(name->c_str(), control_handler, nullptr);
    const DWORD error = GetLastError();
    if (status_handle == nullptr) {
        co_return failed(winapi_error(error));
    }
    if (auto reported = report_running(status_handle); !reported) {
        co_return reported;
    }
    // RUNNING goes out before the port is open: a client that connects right after seeing
    // it may be refused for that short moment.
    co_await hub::serve_control_api(workers);
    co_return ServiceOutcome();
}

}  // namespace tovra::service
