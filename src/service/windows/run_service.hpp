#pragma once

#include "service/windows/service_status.hpp"

#include "service/runtime/host_runtime.hpp"

#include <boost/asio/awaitable.hpp>

namespace tovra::service {

// The service body: registers control_handler, reports START_PENDING, starts the connection
// threads (one per usable processor) and opens the port, reports RUNNING once it listens and
// serves the control API of a hub of its own, its connections on `runtime`. When the threads
// cannot start or the port cannot be opened it reports SERVICE_STOPPED with the system's
// error, never RUNNING. Completes with an error when registration or a report fails.
boost::asio::awaitable<ServiceOutcome> run_service(HostRuntime& runtime);

}  // namespace tovra::service
