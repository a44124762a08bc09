#pragma once

#include "service/windows/service_status.hpp"

#include "service/net/connection_workers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstddef>

#include <windows.h>

namespace tovra::service {

// The entry point that the dispatcher calls on a thread of its own (the service thread):
// builds the runtime and drives run_service on this thread until it completes. Start
// arguments have no effect.
void WINAPI service_main(DWORD argc, LPWSTR* argv) noexcept;

// The service body: registers control_handler, reports RUNNING (the only status this service
// reports while it serves) and serves the control API, its connections on `workers`.
// Completes with an error, and without any status reported, when registration or the report
// fails. When the port cannot be opened it reports SERVICE_STOPPED with the socket error.
boost::asio::awaitable<ServiceOutcome> run_service(net::ConnectionWorkers& workers);

// One worker thread per logical processor, and one when the system reports none.
std::size_t worker_count(DWORD reported_processors);

}  // namespace tovra::service
