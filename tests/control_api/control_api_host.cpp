// Serves the control API in the foreground, as the native helper does, so that the HTTP
// tests can run against the Windows build under Wine without a service control manager.
//
//   control_api_host [IDLE_MS] [--connection-threads N] [--slow-hash-ms N]
//                    [--max-connections N] [--stop-grace-ms N] [--capture-end-wait-ms N]
//
// IDLE_MS is the idle bound in milliseconds (the service's own by default), so that the
// tests of silent clients take a second, not half a minute. Once it listens, the host writes
// the line "descriptors N" on standard output: the descriptors (on Windows, handles) it
// holds then, from which the tests of the descriptor limit take their bounds.
//
// --connection-threads N: N connection threads (1 to 256), not one per usable processor.
// --slow-hash-ms N: every start waits N milliseconds before it hashes its file, as a huge
//   file would make it, so that a request is certain to be with its handler for that long
//   however fast the machine hashes; such a start writes the line "hashing" on standard
//   output as it begins to wait, and "hashed" once it has its digest: a client cannot see
//   when its request reaches a handler, nor when the handler has its answer.
// --max-connections N: at most N connections are held instead of the service's bound, so
//   that tests fill it with a few dozen.
// --stop-grace-ms N: a stop waits N milliseconds, not the service's five seconds, for a
//   program it asked to end before it forces it, so that tests of programs that ignore the
//   request need not wait that long.
// --capture-end-wait-ms N: a program's end is recorded at the latest N milliseconds after it,
//   not the service's one second, while something else still holds its standard error, so
//   that tests can tell an end recorded at once from one that waited.
// Any other argument is refused with one line on standard error and exit code 2.
#include "service/foreground/foreground_host.hpp"
#include "service/foreground/host_options.hpp"
#include "service/net/limits.hpp"
#include "service/os/processors.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace tovra;

std::chrono::milliseconds hash_wait{0};

void report(const std::string& line) noexcept
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

hub::HashedExecutable slow_hash(std::string_view path) noexcept
{
    report("hashing");
    std::this_thread::sleep_for(hash_wait);
    auto hashed = hub::hash_executable(path);
    report("hashed");
    return hashed;
}

constexpr std::uint64_t ANY = std::numeric_limits<std::uint32_t>::max();

}  // namespace

int main(int argc, char** argv)
{
    service::ForegroundHost host;
    std::span<char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    if (!arguments.empty() && std::string_view(arguments.front()).substr(0, 2) != "--") {
        const std::string_view idle(arguments.front());
        std::uint64_t idle_ms = 0;
        if (std::from_chars(idle.data(), idle.data() + idle.size(), idle_ms).ptr != idle.data() + idle.size()) {
            std::fprintf(stderr, "IDLE_MS is a count of milliseconds, not '%s'\n", arguments.front());
            return 2;
        }
        host.bounds.idle_bound = std::chrono::milliseconds(idle_ms);
        arguments = arguments.subspan(1);
    }
    const std::array options{
        service::CountOption{"--connection-threads", 1, service::MAX_CONNECTION_THREADS,
                             [&host](std::uint64_t count) { host.connection_threads = count; }},
        service::CountOption{"--slow-hash-ms", 0, ANY,
                             [&host](std::uint64_t ms) {
                                 hash_wait = std::chrono::milliseconds(ms);
                                 host.settings.hash = slow_hash;
                             }},
        service::CountOption{"--max-connections", 1, ANY,
                             [&host](std::uint64_t count) { host.bounds.max_connections = count; }},
        service::CountOption{"--stop-grace-ms", 0, ANY,
                             [&host](std::uint64_t ms) { host.settings.stop_grace = std::chrono::milliseconds(ms); }},
        service::CountOption{
            "--capture-end-wait-ms", 0, ANY,
            [&host](std::uint64_t ms) { host.settings.capture_end_wait = std::chrono::milliseconds(ms); }},
    };
    if (!service::read_count_options(arguments, options)) {
        return 2;
    }
    host.on_listening = [] { report("descriptors " + std::to_string(os::open_descriptors())); };
    return service::serve_in_foreground(host);
}
