#pragma once

#include "service/windows/service_status.hpp"

#include "service/runtime/host_runtime.hpp"

#include <boost/asio/awaitable.hpp>

namespace tovra::service {

// The service body: registers control_handler, reports RUNNING (the only status this service
// reports while it serves) and serves the control API of a hub of its own, its connections
// on `runtime`. Completes with an error, and without any status reported, when registration
// or the report fails. When the port cannot be opened it reports SERVICE_STOPPED with the
// socket error.
boost::asio::awaitable<ServiceOutcome> run_service(HostRuntime& runtime);

}  // namespace tovra::service
