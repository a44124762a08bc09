#include "service/net/free_memory.hpp"

#include <malloc.h>

namespace tovra::net {

// glibc keeps freed memory in each thread's arena for reuse; only the top of the main heap
// goes back on its own.
void release_free_memory() noexcept { malloc_trim(0); }

}  // namespace tovra::net
