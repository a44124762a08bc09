#include "service/os/processors.hpp"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace tovra::os {

std::size_t usable_processors() noexcept
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::size_t open_descriptors() noexcept
{
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return 0;
    }
    std::size_t entries = 0;
    while (const dirent* entry = ::readdir(listing)) {
        entries += entry->d_name[0] != '.';
    }
    ::closedir(listing);
    // The listing's own descriptor is among its entries.
    return entries - std::min<std::size_t>(entries, 1);
}

}  // namespace tovra::os
