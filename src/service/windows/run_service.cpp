#include "service/windows/run_service.hpp"

#include "service/hub/hub.hpp"
#include "service/net/control_server.hpp"
#include "service/net/limits.hpp"
#include "service/os/processors.hpp"
#include "service/windows/control_handler.hpp"
#include "service/windows/service_name.hpp"
#include "service/windows/service_start.hpp"
#include "service/windows/service_status.hpp"

#include <cstdlib>

namespace tovra::service {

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
    auto& hub = hub::Hub::create(runtime.io().get_executor());
    const net::ServingBounds bounds;
    bool refused = false;
    auto started = open_port_while_starting<net::Listener>(
        [status_handle](const ServiceReport& report) { return report_status(status_handle, report); },
        [&runtime, &hub, bounds, &refused]() -> boost::system::result<net::Listener> {
            // Written before STOPPED goes out: the report may let the dispatcher return and
            // the process end at once.
            if (const auto ec = runtime.start_connection_threads(os::usable_processors(), hub, bounds)) {
                net::write_connection_threads_failure(ec);
                refused = true;
                return ec;
            }
            auto port = runtime.open_port();
            if (!port) {
                net::write_bind_failure(port.error());
                refused = true;
            }
            return port;
        });
    if (!started.port) {
        // The SCM shows the cause (10048 for a taken port), logs it and applies the service's
        // failure actions; the dispatcher then returns and, the stop having an error, the
        // process ends with exit code 1. If that report itself failed, the process ends at once
        // with 1 so that the SCM still sees the service end.
        if (refused && !started.outcome) {
            std::_Exit(1);
        }
        co_return started.outcome;
    }
    co_await runtime.serve(bounds, std::move(*started.port));
    co_return ServiceOutcome();
}

}  // namespace tovra::service
