#include "service/foreground/foreground_host.hpp"
#include "service/foreground/host_options.hpp"
#include "service/host.hpp"

#include <array>

namespace tovra::service {

int run_host(int argc, char** argv) noexcept
{
    ForegroundHost host;
    const std::array options{
        CountOption{"--connection-threads", 1, MAX_CONNECTION_THREADS,
                    [&host](std::uint64_t count) { host.connection_threads = count; }},
    };
    if (!read_count_options(std::span(argv + 1, static_cast<std::size_t>(argc - 1)), options)) {
        return 2;
    }
    return serve_in_foreground(host);
}

}  // namespace tovra::service
