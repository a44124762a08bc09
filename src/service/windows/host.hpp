#pragma once

namespace tovra::service {

// Connects the process to the service control manager as the service "TovraHelperService"
// and returns the process exit code: 0 once the dispatcher returns, 1 after writing the one
// "Error: " line to standard error when it cannot connect (as when started from a console).
int run_host() noexcept;

}  // namespace tovra::service
