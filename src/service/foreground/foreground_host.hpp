#pragma once

#include "service/hub/hub.hpp"
#include "service/net/limits.hpp"
#include "service/net/listener.hpp"
#include "service/os/processors.hpp"

#include <cstddef>
#include <functional>

namespace tovra::service {

// How a foreground host serves: the service's bounds and settings unless a host used for
// development or tests asks otherwise.
struct ForegroundHost {
    net::ServingBounds bounds;
    hub::Hub::Settings settings;
    std::size_t connection_threads = os::usable_processors();
    net::ListenerOptions listener;
    // Called once the port listens, before the first connection is accepted.
    std::function<void()> on_listening;
};

// Serves the control API in the foreground until SIGTERM or SIGINT, which end the process at
// once with exit code 0: nothing is cleaned up, as on a service stop, so open requests die
// with their connections and a managed program keeps running. When the connection threads
// cannot start it writes the line "error starting the connection threads: <cause>", when the
// port is taken the "error binding to" line, and ends the process with 1.
int serve_in_foreground(const ForegroundHost& host) noexcept;

}  // namespace tovra::service
