#include "service/os/process_creation_lock.hpp"

namespace tovra::os {

// Never destroyed: detached adjuster threads may create PowerShell while the process ends.
std::mutex& process_creation_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace tovra::os
