#include "service/net/free_memory.hpp"

namespace tovra::net {

// The Windows heap decommits large free blocks by itself.
void release_free_memory() noexcept {}

}  // namespace tovra::net
