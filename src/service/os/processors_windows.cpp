#include "service/os/processors.hpp"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace tovra::os {

// mingw's runtime counts the processors of the process's affinity mask.
std::size_t usable_processors() noexcept { return std::max(std::thread::hardware_concurrency(), 1u); }

std::size_t open_descriptors() noexcept
{
    DWORD handles = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &handles) ? handles : 0;
}

}  // namespace tovra::os
