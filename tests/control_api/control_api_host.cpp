// Serves the control API in the foreground, as the native helper does, so that the HTTP
// tests can run against the Windows build under Wine without a service control manager.
//
//   control_api_host [IDLE_MS] [--slow-hash-ms N] [--max-connections N] [--stop-grace-ms N]
//
// IDLE_MS is the idle bound in milliseconds (the service's own by default), so that the
// tests of silent clients take a second, not half a minute. With --slow-hash-ms, every start
// waits N milliseconds before it hashes its file, as a huge file would make it, so that a
// request is certain to be with its handler for that long however fast the machine hashes;
// such a start writes the line "hashing" on standard output as it begins to wait, and
// "hashed" once it has its digest: a client cannot see when its request reaches a handler,
// nor when the handler has its answer. With --max-connections, at most N connections are
// held instead of the service's bound, so that tests fill it with a few dozen. With
// --stop-grace-ms, a stop waits N milliseconds, not the service's five seconds, for a program
// it asked to end before it forces it, so that tests of programs that ignore the request
// need not wait that long.
#include "service/foreground/foreground_host.hpp"
#include "service/net/limits.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace tovra;

std::chrono::milliseconds hash_wait{0};

void report(const char* line) noexcept
{
    std::printf("%s\n", line);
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

}  // namespace

int main(int argc, char** argv)
{
    net::ServingBounds bounds;
    hub::Hub::Settings settings;
    int next = 1;
    if (next < argc && std::string_view(argv[next]).substr(0, 2) != "--") {
        bounds.idle_bound = std::chrono::milliseconds(std::stoul(argv[next++]));
    }
    for (; next + 1 < argc; next += 2) {
        const std::string_view option(argv[next]);
        const auto value = std::stoul(argv[next + 1]);
        if (option == "--slow-hash-ms") {
            hash_wait = std::chrono::milliseconds(value);
            settings.hash = slow_hash;
        } else if (option == "--max-connections") {
            bounds.max_connections = value;
        } else if (option == "--stop-grace-ms") {
            settings.stop_grace = std::chrono::milliseconds(value);
        } else {
            return 2;
        }
    }
    return service::serve_in_foreground(bounds, settings);
}
