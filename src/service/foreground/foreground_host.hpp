#pragma once

#include "service/hub/hub.hpp"

#include <chrono>

namespace tovra::service {

// Serves the control API in the foreground, one connection thread per processor, until
// SIGTERM or SIGINT, which end the process at once with exit code 0: nothing is cleaned up,
// as on a service stop, so open requests die with their connections and a managed program
// keeps running. When the port is taken it writes the "error binding to" line and ends the
// process with 1. Connections are closed after `idle_bound` of silence. Starts hash their
// file with `hash`.
int serve_in_foreground(std::chrono::milliseconds idle_bound, hub::Hub::Hash hash = hub::hash_executable) noexcept;

}  // namespace tovra::service
