#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the demo program and the test stand-ins ask of the system.
namespace tovra::demo {

// The program's arguments as the system's own rules split its command line, UTF-8.
std::vector<std::string> arguments();

void write_standard_error(std::string_view bytes);
void write_standard_output(std::string_view bytes);

std::optional<std::string> environment_variable(const std::string& name);
std::string current_directory();
std::uint64_t process_id();

// Every descriptor (POSIX) or handle value (Windows) open in this process.
std::vector<std::uint64_t> open_handles();

// Writes `bytes` to the descriptor or handle `handle` of this process; nothing when it holds
// none by that value.
void write_to_handle(std::uint64_t handle, std::string_view bytes);

// The local ports of the TCP sockets among them.
std::vector<unsigned> socket_ports();

void sleep_milliseconds(unsigned milliseconds);

// Starts a process that holds this program's standard streams open for `milliseconds` and
// then ends; returns its id.
std::uint64_t start_stream_holder(unsigned milliseconds);

// Raises `signal` with the system's default action for it; on POSIX without a core dump.
void end_by_signal(int signal);

// From now on, a request to end (SIGTERM on POSIX; Ctrl+C or Ctrl+Break on Windows) runs
// `respond` on a thread of its own instead of ending the program.
void on_request_to_end(void (*respond)());

}  // namespace tovra::demo
