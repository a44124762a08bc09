#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/hub.hpp"

namespace tovra::hub {

// The control API as one function: checks that the request does not come from a web
// page, routes it through the route table and runs the operation of `hub` that takes it,
// or answers with the rejection that the routes gave. Blocks while the operation works.
ControlResponse respond_to(Hub& hub, const ControlRequest& request);

// Whether respond_to may block on the request (a start hashes a file, a stop waits for a
// program's end): the sessions run those away from the threads that serve connections.
bool may_block(const ControlRequest& request);

}  // namespace tovra::hub
