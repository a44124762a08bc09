#pragma once

#include "service/hub/control_request.hpp"
#include "service/hub/start_params.hpp"

namespace tovra::hub {

// The four operations of the control API. Each answers 200 with a text; what went wrong
// in an operation is told in that text. They block their thread while they work.
ControlResponse handle_ping();
ControlResponse handle_start(const StartParams& params);
ControlResponse handle_stop();
ControlResponse handle_logs();

}  // namespace tovra::hub
