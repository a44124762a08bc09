#pragma once

#include "service/hub/hub.hpp"
#include "service/net/limits.hpp"

namespace tovra::service {

// Serves the control API in the foreground, one connection thread per processor, until
// SIGTERM or SIGINT, which end the process at once with exit code 0: nothing is cleaned up,
// as on a service stop, so open requests die with their connections and a managed program
// keeps running. When the port is taken it writes the "error binding to" line and ends the
// process with 1. Connections are bounded by `bounds`; the hub is made with `settings`.
int serve_in_foreground(net::ServingBounds bounds, hub::Hub::Settings settings = {}) noexcept;

}  // namespace tovra::service
