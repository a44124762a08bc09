#pragma once

#include "service/windows/service_status.hpp"

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <windows.h>

#include <functional>
#include <optional>

namespace tovra::service {

// How long the SCM may wait for the port to open before it hears from the service again.
inline constexpr DWORD PORT_OPENING_WAIT_HINT_MS = 5000;

using Reporter = std::function<ServiceOutcome(const ServiceReport&)>;

// What came of a start: the open port once RUNNING is out; none after STOPPED went out for a
// port that could not be opened, or when a report failed (`outcome` then says why, and the
// SCM heard nothing more).
template <class Port>
struct StartedPort {
    std::optional<Port> port;
    ServiceOutcome outcome;
};

// The service's start as the SCM sees it: START_PENDING while the port opens, then RUNNING
// once it listens, so that a client that connects on seeing RUNNING is answered. A port that
// cannot be opened is reported STOPPED with the system's error as the exit code (10048 when it
// is taken), never RUNNING. `open` returns the port or the error that kept it closed (the
// connection threads, which start first, may be that error too).
template <class Port>
StartedPort<Port> open_port_while_starting(const Reporter& report,
                                           const std::function<boost::system::result<Port>()>& open)
{
    if (auto reported = report({SERVICE_START_PENDING, 1, PORT_OPENING_WAIT_HINT_MS, NO_ERROR}); !reported) {
        return {std::nullopt, reported};
    }
    auto port = open();
    if (!port) {
        return {std::nullopt,
                report({.state = SERVICE_STOPPED, .exit_code = static_cast<DWORD>(port.error().value())})};
    }
    if (auto reported = report({.state = SERVICE_RUNNING}); !reported) {
        return {std::nullopt, reported};
    }
    return {std::move(*port), {}};
}

}  // namespace tovra::service
