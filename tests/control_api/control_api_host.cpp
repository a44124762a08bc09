// Serves the control API in the foreground, as the native helper does, so that the HTTP
// tests can run against the Windows build under Wine without a service control manager.
//
//   control_api_host [IDLE_MS] [--slow-hash-ms N]
//
// IDLE_MS is the idle bound in milliseconds (the service's own by default), so that the
// tests of silent clients take a second, not half a minute. With --slow-hash-ms, every start
// waits N milliseconds before it hashes its file, as a huge file would make it, so that a
// request is certain to be with its handler for that long however fast the machine hashes.
#include "service/foreground/foreground_host.hpp"
#include "service/net/limits.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace tovra;

std::chrono::milliseconds hash_wait{0};

hub::HashedExecutable slow_hash(std::string_view path) noexcept
{
    std::this_thread::sleep_for(hash_wait);
    return hub::hash_executable(path);
}

}  // namespace

int main(int argc, char** argv)
{
    auto idle_bound = net::IDLE_TIMEOUT;
    int next = 1;
    if (next < argc && std::string_view(argv[next]).substr(0, 2) != "--") {
        idle_bound = std::chrono::milliseconds(std::stoul(argv[next++]));
    }
    if (next + 1 < argc && std::string_view(argv[next]) == "--slow-hash-ms") {
        hash_wait = std::chrono::milliseconds(std::stoul(argv[next + 1]));
        return service::serve_in_foreground(idle_bound, slow_hash);
    }
    return service::serve_in_foreground(idle_bound);
}
