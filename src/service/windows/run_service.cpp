#include "service/windows/run_service.hpp"

#include "service/hub/hub.hpp"
#include "service/net/control_server.hpp"
#include "service/net/limits.hpp"
#include "service/windows/control_handler.hpp"
#include "service/windows/service_name.hpp"
#include "service/windows/service_status.hpp"

#include <cstdlib>

namespace tovra::service {
namespace {

// The SCM shows the cause (10048 for a taken port), logs it and applies the service's
// failure actions. The dispatcher then returns and, the stop having an error, the process
// ends with exit code 1; if the report itself fails, the process ends at once with 1 so
// that the SCM still sees the service end.
void report_bind_failure(SERVICE_STATUS_HANDLE status_handle, const boost::system::error_code& bind_error)
{
    net::write_bind_failure(bind_error);
    if (!report_status(status_handle, SERVICE_STOPPED, static_cast<DWORD>(bind_error.value()))) {
        std::_Exit(1);
    }
}

}  // namespace

boost::asio::awaitable<ServiceOutcome> run_service(HostRuntime& runtime)
{
    const auto name = service_name_argument(SERVICE_NAME);
    if (!name) {
        co_return ServiceOutcome(boost::system::in_place_error, name.error());
    }
    const SERVICE_STATUS_HANDLE status_handle = RegisterServiceCtrlHandlerExW(name->c_str(), control_handler, nullptr);
    const DWORD error = GetLastError();
    if (status_handle == nullptr) {
        co_return ServiceOutcome(boost::system::in_place_error, winapi_error(error));
    }
    keep_status_handle(status_handle);
    if (auto reported = report_status(status_handle, SERVICE_RUNNING, NO_ERROR); !reported) {
        co_return reported;
    }
    // RUNNING goes out before the port is open: a client that connects right after seeing
    // it may be refused for that short moment.
    if (const auto bind_error = co_await runtime.serve(hub::Hub::create(runtime.io().get_executor()), net::ServingBounds{})) {
        report_bind_failure(status_handle, bind_error);
    }
    co_return ServiceOutcome();
}

}  // namespace tovra::service
