#include "service/hub/free_memory.hpp"

namespace tovra::hub {

// The Windows heap decommits large free blocks by itself.
void release_free_memory() noexcept {}

}  // namespace tovra::hub
