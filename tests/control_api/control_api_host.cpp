// Serves the control API in the foreground, as the native helper does, so that the HTTP
// tests can run against the Windows build under Wine without a service control manager. Its
// one optional argument is the idle bound in milliseconds (the service's own by default),
// so that the tests of silent clients take a second, not half a minute.
#include "service/foreground/foreground_host.hpp"
#include "service/net/limits.hpp"

#include <chrono>
#include <string>

int main(int argc, char** argv)
{
    using namespace tovra;
    const auto idle_bound = argc > 1 ? std::chrono::milliseconds(std::stoul(argv[1])) : net::IDLE_TIMEOUT;
    return service::serve_in_foreground(idle_bound);
}
