#pragma once

namespace tovra::service {

// Connects the process to the service control manager as the service "TovraHelperService"
// and returns the process exit code: 1 after writing the one "Error: " line to standard
// error when it cannot connect (as when started from a console), and 1 once the dispatcher
// returns, after the service has reported that it could not open its port. A stop ends the
// process with 0 from the control handler, without returning here.
int run_host() noexcept;

}  // namespace tovra::service
