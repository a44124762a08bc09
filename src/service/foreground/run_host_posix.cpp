/*
 * Serves in the foreground with default connection bounds and hub settings.
 */
#include "service/foreground/foreground_host.hpp"
#include "service/host.hpp"
#include "service/net/limits.hpp"

namespace tovra::service {

int run_host() noexcept { return serve_in_foreground(net::ServingBounds{}); }

}  // namespace tovra::service
