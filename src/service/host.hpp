#pragma once

namespace tovra::service {

// The host of the operating system the helper is built for, and the process's exit code.
// Windows (service/windows): connects the process to the service control manager as the
// service "TovraHelperService", whatever the arguments; returns 1 after writing the one
// "Error: " line to standard error when it cannot connect (as when started from a console).
// Once the dispatcher returns after the service has reported itself stopped, the process
// ends there, without returning: with 0 after a STOP control, with 1 when the connection
// threads could not start or the port could not be opened.
// POSIX (service/foreground): serves the control API in the foreground until SIGTERM or
// SIGINT, which end the process at once with exit code 0, as a stop control ends the service.
// Its one option, `--connection-threads N` (1 to 256; one per usable processor by default),
// is for development and benchmarks; anything else is refused with one line and exit code 2.
int run_host(int argc, char** argv) noexcept;

}  // namespace tovra::service
