#pragma once

#include <mutex>

namespace tovra::os {

// Held around the preparation of a child's inheritable handles and its creation, for every
// child the service creates: no other child can then inherit handles meant for this one.
std::mutex& process_creation_lock();

}  // namespace tovra::os
