#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/events.hpp"
#include "service/hub/hub.hpp"

#include <optional>

namespace tovra::hub {

// One row of the route table.
struct Route;

// How a request runs.
enum class RouteKind {
    // On the thread that serves its connection.
    at_once,
    // It may block (a start hashes a file, a stop waits for a program's end): the connections
    // run it away from the threads that serve them.
    blocking,
    // GET /events with a wait: answered at once when the log has something newer, else held
    // by its connection, with no thread, until the log has or the wait ends (see
    // Routing::events_wait).
    waiting,
};

// What the control API does with a request, found once before it runs: it checks that the
// request does not come from a web page, then finds the route that takes it, if any.
class Routing {
public:
    explicit Routing(const ControlRequest& request);

    RouteKind kind() const noexcept { return wait_ ? RouteKind::waiting : kind_; }

    // A waiting request's query: its connection answers it with Hub::handle_events once
    // Hub::wait_for_events says there is something, or the wait is over.
    const EventsQuery& events_wait() const { return *wait_; }

    // Runs the operation of `hub` that takes `request`, the request this routing was made
    // for, or answers with the refusal or rejection. Blocks while a blocking one works; a
    // waiting one is answered with what there is now.
    ControlResponse respond(Hub& hub, const ControlRequest& request) const;

private:
    std::optional<ControlResponse> refusal_;
    const Route* route_ = nullptr;
    RouteKind kind_ = RouteKind::at_once;
    std::optional<EventsQuery> wait_;
};

// The control API as one function: Routing(request).respond(hub, request).
ControlResponse respond_to(Hub& hub, const ControlRequest& request);

}  // namespace tovra::hub
