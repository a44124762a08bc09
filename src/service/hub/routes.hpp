#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/hub.hpp"

#include <optional>

namespace tovra::hub {

// One row of the route table.
struct Route;

// What the control API does with a request, found once before it runs: it checks that the
// request does not come from a web page, then finds the route that takes it, if any.
class Routing {
public:
    explicit Routing(const ControlRequest& request);

    // Whether respond may block (a start hashes a file, a stop waits for a program's end):
    // the connections run those away from the threads that serve them.
    bool may_block() const noexcept { return may_block_; }

    // Runs the operation of `hub` that takes `request`, the request this routing was made
    // for, or answers with the refusal or rejection. Blocks while the operation works.
    ControlResponse respond(Hub& hub, const ControlRequest& request) const;

private:
    std::optional<ControlResponse> refusal_;
    const Route* route_ = nullptr;
    bool may_block_ = false;
};

// The control API as one function: Routing(request).respond(hub, request).
ControlResponse respond_to(Hub& hub, const ControlRequest& request);

}  // namespace tovra::hub
