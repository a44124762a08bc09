#pragma once

namespace tovra::service {

// Serves the control API in the foreground until SIGTERM or SIGINT, which end the process at
// once with exit code 0, as a stop control ends the Windows service.
int run_host() noexcept;

}  // namespace tovra::service
