// Serves the control API in the foreground, as the native helper does, so that the HTTP
// tests can run against the Windows build under Wine without a service control manager.
//
//   control_api_host [IDLE_MS] [--connection-threads N] [--slow-hash-ms N]
//                    [--max-connections N] [--stop-grace-ms N] [--capture-end-wait-ms N]
//                    [--aborted-accepts N] [--accept-failure-pause-ms N] [--share-drive N]
//                    [--hold-hashed N]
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
// --aborted-accepts N: the first N connections accepted are closed at once and taken for
//   failed accepts, as a connection reset before its accept is on BSD and Windows.
// --accept-failure-pause-ms N: the accept loop rests N milliseconds, not one second, after an
//   accept fails in a way that concerns no one connection, so that a test shows that a
//   failure that concerns one connection leads to no rest at all.
// --share-drive N: the gate counts the files of drive N (1 for A: to 26 for Z:) as reached
//   through a share, as those of a drive mapped to a share are, whatever path reaches them:
//   Wine offers no share. No POSIX path has a drive: there it changes nothing.
// --hold-hashed N: the first N starts, once they have their digest, each wait for a line on
//   standard input (or its end) before they go on, holding their file as a start does until
//   its program is created from it, so that a test can act on the file meanwhile; such a
//   start writes "hashed" as it begins to wait.
// A host given any of --slow-hash-ms, --hold-hashed and --share-drive writes "hashing" and
// "hashed" for every start.
// --capture-end-wait-ms N: a program's end is recorded at the latest N milliseconds after it,
//   not the service's one second, while something else still holds its standard error, so
//   that tests can tell an end recorded at once from one that waited.
// Any other argument is refused with one line on standard error and exit code 2.
#include "service/foreground/foreground_host.hpp"
#include "service/foreground/host_options.hpp"
#include "service/net/limits.hpp"
#include "service/os/processors.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace tovra;

std::atomic<std::uint64_t> starts_to_hold{0};

void report(const std::string& line) noexcept
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void report_step(hub::GateStep step) noexcept { report(step == hub::GateStep::hashing ? "hashing" : "hashed"); }

// True for the first starts_to_hold starts that ask.
bool hold_this_start() noexcept
{
    auto left = starts_to_hold.load();
    while (left > 0 && !starts_to_hold.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void wait_for_a_line_of_input() noexcept
{
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
    }
}

void hold_if_asked() noexcept
{
    if (hold_this_start()) {
        wait_for_a_line_of_input();
    }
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
                                 host.settings.gate.wait_before_hashing = std::chrono::milliseconds(ms);
                                 host.settings.gate.report = report_step;
                             }},
        service::CountOption{"--max-connections", 1, ANY,
                             [&host](std::uint64_t count) { host.bounds.max_connections = count; }},
        service::CountOption{"--stop-grace-ms", 0, ANY,
                             [&host](std::uint64_t ms) { host.settings.stop_grace = std::chrono::milliseconds(ms); }},
        service::CountOption{"--aborted-accepts", 0, ANY,
                             [&host](std::uint64_t count) { host.listener.aborted_accepts = count; }},
        service::CountOption{
            "--accept-failure-pause-ms", 0, ANY,
            [&host](std::uint64_t ms) { host.bounds.accept_failure_pause = std::chrono::milliseconds(ms); }},
        service::CountOption{"--share-drive", 1, 26,
                             [&host](std::uint64_t drive) {
                                 host.settings.gate.drive_counted_as_share = static_cast<char>('A' + drive - 1);
                                 host.settings.gate.report = report_step;
                             }},
        service::CountOption{"--hold-hashed", 1, ANY,
                             [&host](std::uint64_t starts) {
                                 starts_to_hold = starts;
                                 host.settings.gate.report = report_step;
                                 host.settings.gate.hold_hashed = hold_if_asked;
                             }},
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
